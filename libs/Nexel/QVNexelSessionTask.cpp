#include "QVNexelSessionTask.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Device/JXDisplay.h>
#include <Platform/Device/JXRuntimeManager.h>

#include <algorithm>
#include <cmath>

namespace {

std::string localizedDescription(const JXResult& result) {
    return result.error() ? result.error()->description : std::string();
}

}  // namespace

void QVNexelSessionTask::initWithTaskBeganHandlerTaskCompletedHandler(BeganHandler began, CompletedHandler completed) {
    taskBeganHandler_ = std::move(began);
    std::weak_ptr<QVAsyncOperation> weak = weak_from_this();
    taskCompletedHandler_ = [weak, completed = std::move(completed)](const JXResult& result) {
        if (completed) completed(result);
        if (auto task = weak.lock()) task->completeOperation();
    };
}

QVNexelSessionState QVNexelSessionTask::delegateState() const {
    const auto delegate = delegate_.lock();
    return delegate ? delegate->sessionState() : QVNexelSessionStateUnprepared;
}

// --- Prepare ---

std::shared_ptr<QVNexelSessionPrepareTask> QVNexelSessionPrepareTask::taskWithTaskBeganHandlerTaskCompletedHandler(
    BeganHandler began, CompletedHandler completed) {
    auto task = std::make_shared<QVNexelSessionPrepareTask>();
    task->initWithTaskBeganHandlerTaskCompletedHandler(std::move(began), std::move(completed));
    return task;
}

void QVNexelSessionPrepareTask::main() {
    if (delegateState() != QVNexelSessionStateUnprepared) {
        QVLogInfo("Session already prepared");
        taskCompleted(JXResult::success());
        return;
    }
    taskBegan();
    auto self = std::static_pointer_cast<QVNexelSessionPrepareTask>(shared_from_this());
    JXRuntimeManager::validateDevice([self](const JXResult& validated) {
        if (!validated.isSuccess()) {
            QVLogError("Device Validation Failure: %@", localizedDescription(validated));
            self->taskCompleted(validated);
            return;
        }
        JXRuntimeManager::workspaceSetup([self](const JXResult& workspace) {
            if (!workspace.isSuccess()) QVLogError("Workspace Setup Failure: %@", localizedDescription(workspace));
            self->taskCompleted(workspace);
        });
    });
}

// --- Enable ---

std::shared_ptr<QVNexelSessionEnableTask> QVNexelSessionEnableTask::taskWithScreenSizeRetinaEnabled(
    Platform::Size screenSize, bool retinaEnabled, QVNexelSessionEnvironment environment, BeganHandler began,
    CompletedHandler completed) {
    auto task = std::make_shared<QVNexelSessionEnableTask>();
    task->screenSize_ = screenSize;
    task->retinaEnabled_ = retinaEnabled;
    task->environment_ = std::move(environment);
    task->initWithTaskBeganHandlerTaskCompletedHandler(std::move(began), std::move(completed));
    return task;
}

JXDisplayConfig QVNexelSessionEnableTask::displayConfigForScreenSize(Platform::Size screenSize, bool retina) {
    const auto side = [](double points) -> uint16_t {
        if (!std::isfinite(points) || std::fabs(points) >= 9.0e18) return 0;
        return uint16_t(uint64_t(int64_t(points)) & 0xFFFF);
    };
    const double larger = std::max(screenSize.width, screenSize.height);
    const double smaller = std::min(screenSize.width, screenSize.height);
    return JXDisplayConfig::displayConfigWithWidthHeightRetina(side(larger), side(smaller), retina);
}

bool QVNexelSessionEnableTask::moveWicketToNexelView(QVError* error) const {
    auto screen = JXDisplay::deviceDisplay()->screen();
    if (!screen) {
        QVSetError(error, "QVNexelSessionEnableTask", 0, "Cannot move Wicket to Nexel View. JXDisplay has no NSScreen.");
        return false;
    }
    if (environment_.moveSelection)
        Platform::RunLoop::main().post([move = environment_.moveSelection, size = screenSize_, screen] { move(size, screen); });
    return true;
}

void QVNexelSessionEnableTask::main() {
    taskBegan();
    const JXDisplayConfig config = displayConfigForScreenSize(screenSize_, retinaEnabled_);
    auto self = std::static_pointer_cast<QVNexelSessionEnableTask>(shared_from_this());
    JXRuntimeManager::enableDisplayWithConfigCompletion(config, [self, config](const JXResult& enabled) {
        if (!enabled.isSuccess()) {
            QVLogError("Enable Display Failure: %@", localizedDescription(enabled));
            self->taskCompleted(enabled);
            return;
        }
        QVLogInfo("Enable Display Success");
        JXRuntimeManager::configureDisplayWithConfigCompletion(config, [self, enabled](const JXResult& configured) {
            if (configured.isSuccess()) QVLogInfo("Configure Display Success");
            else QVLogError("Configure Display Failed: %@", localizedDescription(configured));
            QVError error;
            if (self->moveWicketToNexelView(&error)) QVLogInfo("Move Wicket to Nexel View Success");
            else QVLogError("Move Wicket Failure: %@", error.description);
            // Neither a failed configure nor a failed move fails the step.
            self->taskCompleted(enabled);
        });
    });
}

// --- Disable ---

std::shared_ptr<QVNexelSessionDisableTask> QVNexelSessionDisableTask::taskWithTaskBeganHandlerTaskCompletedHandler(
    BeganHandler began, CompletedHandler completed) {
    auto task = std::make_shared<QVNexelSessionDisableTask>();
    task->initWithTaskBeganHandlerTaskCompletedHandler(std::move(began), std::move(completed));
    return task;
}

void QVNexelSessionDisableTask::main() {
    if (delegateState() == QVNexelSessionStateReady) {
        QVLogInfo("Session already disabled");
        taskCompleted(JXResult::success());
        return;
    }
    taskBegan();
    auto self = std::static_pointer_cast<QVNexelSessionDisableTask>(shared_from_this());
    JXRuntimeManager::disableDisplay([self](const JXResult& result) {
        if (result.isSuccess()) QVLogInfo("Disable Display Success");
        else QVLogError("Disable Display Failure: %@", localizedDescription(result));
        self->taskCompleted(result);
    });
}
