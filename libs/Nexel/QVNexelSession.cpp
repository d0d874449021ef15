#include "QVNexelSession.h"

#include "QVNexelOperationQueue.h"
#include "Service/QVNexelService.h"

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Timer.h>
#include <Platform/Device/JXConstants.h>

std::shared_ptr<QVNexelSession> QVNexelSession::sessionWithDelegateDeviceProxyNexelService(
    const std::shared_ptr<QVNexelSessionDelegate>& delegate, std::shared_ptr<JXDeviceProxy> deviceProxy,
    std::shared_ptr<QVNexelService> nexelService, QVNexelSessionEnvironment environment) {
    auto session = std::make_shared<QVNexelSession>(Private{}, std::move(deviceProxy), std::move(nexelService),
                                                    std::move(environment));
    session->setDelegate(delegate);
    return session;
}

QVNexelSession::QVNexelSession(Private, std::shared_ptr<JXDeviceProxy> deviceProxy,
                               std::shared_ptr<QVNexelService> nexelService, QVNexelSessionEnvironment environment)
    : deviceProxy_(std::move(deviceProxy)),
      nexelService_(std::move(nexelService)),
      environment_(std::move(environment)),
      operationQueue_(QVNexelOperationQueue::serialQueue()) {}

QVNexelSession::~QVNexelSession() {
    invalidateDelayedDisableTimer();
}

QVNexelSessionState QVNexelSession::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::optional<QVError> QVNexelSession::sessionError() const {
    std::lock_guard lock(mutex_);
    return sessionError_;
}

std::optional<QVError> QVNexelSession::failedStepError() const {
    std::lock_guard lock(mutex_);
    return failedStepError_;
}

std::shared_ptr<QVNexelSessionDelegate> QVNexelSession::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void QVNexelSession::setDelegate(const std::shared_ptr<QVNexelSessionDelegate>& delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}

std::vector<std::shared_ptr<QVAsyncOperation>> QVNexelSession::queuedTasks() const {
    return operationQueue_->operations();
}

void QVNexelSession::setState(QVNexelSessionState state) {
    {
        std::lock_guard lock(mutex_);
        if (state_ == state) return;
        state_ = state;
        notices_.push_back(state);
        // Another thread is delivering: it takes this notice after the ones before it.
        if (delivering_) return;
        delivering_ = true;
    }
    for (;;) {
        QVNexelSessionState notice;
        std::shared_ptr<QVNexelSessionDelegate> delegate;
        {
            std::lock_guard lock(mutex_);
            if (notices_.empty()) {
                delivering_ = false;
                return;
            }
            notice = notices_.front();
            notices_.pop_front();
            delegate = delegate_.lock();
        }
        if (delegate) delegate->nexelSessionDidChangeState(*this, notice);
    }
}

void QVNexelSession::handleSessionErrorResult(const JXResult& result) {
    if (result.isSuccess())
        QVLogAssertText(false, "!result.success", "Don't call __handleSessionErrorResult with a successful result");
    QVLogError("Nexel Session Did Encounter Error: %@", result.error() ? result.error()->descriptionText() : std::string("(null)"));
    QVError error;
    error.domain = "QVNexelSession";
    const bool firmware = result.error() && result.error()->domain == JXDeviceErrorDomain &&
                          result.error()->code == JXDeviceErrorFirmwareNotSupported;
    error.code = firmware ? 1 : 0;
    if (result.error() && !result.error()->description.empty()) error.description = result.error()->description;
    else error.description = "Unknown error: " + (result.error() ? result.error()->descriptionText() : std::string("(null)"));
    {
        std::lock_guard lock(mutex_);
        sessionError_ = std::move(error);
        if (result.error()) failedStepError_ = *result.error();
    }
    setState(QVNexelSessionStateError);
}

QVNexelSessionTask::CompletedHandler QVNexelSession::completion(std::weak_ptr<QVNexelSession> weak,
                                                                QVNexelSessionState onSuccess, CompletionHandler handler) {
    return [weak = std::move(weak), onSuccess, handler = std::move(handler)](const JXResult& result) {
        // A dropped session's steps change nothing and tell nobody.
        auto self = weak.lock();
        if (!self) return;
        if (result.isSuccess()) self->setState(onSuccess);
        else self->handleSessionErrorResult(result);
        if (handler) handler(result.isSuccess());
    };
}

QVNexelSessionTask::BeganHandler QVNexelSession::busy(std::weak_ptr<QVNexelSession> weak) {
    return [weak = std::move(weak)] {
        if (auto self = weak.lock()) self->setState(QVNexelSessionStateBusy);
    };
}

void QVNexelSession::addTask(const std::shared_ptr<QVNexelSessionTask>& task) {
    task->setDelegate(shared_from_this());
    operationQueue_->addOperation(task);
}

void QVNexelSession::prepareDevice(CompletionHandler handler) {
    addTask(QVNexelSessionPrepareTask::taskWithTaskBeganHandlerTaskCompletedHandler(
        nullptr, completion(weak_from_this(), QVNexelSessionStateReady, std::move(handler))));
}

void QVNexelSession::enableDisplay(CompletionHandler handler) {
    const Platform::Size size = nexelService_ ? nexelService_->clientScreenSize() : Platform::Size{};
    const bool retina = environment_.retinaEnabledForClientScreenSize && environment_.retinaEnabledForClientScreenSize(size);
    enableDisplayWithRetinaEnabledCompletionHandler(retina, std::move(handler));
}

bool QVNexelSession::enableCheck() const {
    bool ok = true;
    const QVNexelHostFacts facts = environment_.hostFacts ? environment_.hostFacts() : QVNexelHostFacts{};
    if (!facts.connected) {
        QVLogInfo("Client/server connection is not active.");
        ok = false;
    } else if (facts.remoteIdentity == QVAppIdentityPipit) {
        QVLogInfo("Not enabling display for Quillon Pipit");
        ok = false;
    }
    if (!nexelService_ || !nexelService_->didInit()) {
        QVLogInfo("Nexel service not initialized");
        ok = false;
    }
    return ok;
}

void QVNexelSession::enableDisplayWithRetinaEnabledCompletionHandler(bool retinaEnabled, CompletionHandler handler) {
    if (state() == QVNexelSessionStateUnprepared || !enableCheck()) {
        QVLogInfo("Session not ready to enable display");
        if (handler) handler(false);
        return;
    }
    invalidateDelayedDisableTimer();
    const Platform::Size size = nexelService_->clientScreenSize();
    auto task = QVNexelSessionEnableTask::taskWithScreenSizeRetinaEnabled(
        size, retinaEnabled, environment_, busy(weak_from_this()),
        completion(weak_from_this(), QVNexelSessionStateDisplayEnabled, std::move(handler)));
    cancelTasksOfKind(QVNexelSessionTask::Kind::Disable);
    addTask(task);
}

void QVNexelSession::disableDisplay(CompletionHandler handler) {
    if (state() == QVNexelSessionStateUnprepared) {
        QVLogInfo("Session not ready to disable display");
        if (handler) handler(false);
        return;
    }
    invalidateDelayedDisableTimer();
    auto task = QVNexelSessionDisableTask::taskWithTaskBeganHandlerTaskCompletedHandler(
        busy(weak_from_this()), completion(weak_from_this(), QVNexelSessionStateReady, std::move(handler)));
    cancelTasksOfKind(QVNexelSessionTask::Kind::Enable);
    addTask(task);
}

void QVNexelSession::disableDisplayAfterDelayCompletionHandler(double seconds, CompletionHandler handler) {
    std::lock_guard lock(mutex_);
    if (delayedDisableDisplayTimer_ && delayedDisableDisplayTimer_->isValid()) return;
    std::weak_ptr<QVNexelSession> weak = weak_from_this();
    delayedDisableDisplayTimer_ = Platform::RunLoop::current().scheduleTimer(
        Platform::secondsDuration(seconds), false, [weak, handler = std::move(handler)](Platform::Timer&) {
            if (auto self = weak.lock()) self->disableDisplay(handler);
        });
}

void QVNexelSession::invalidateDelayedDisableTimer() {
    std::shared_ptr<Platform::Timer> timer;
    {
        std::lock_guard lock(mutex_);
        timer = std::move(delayedDisableDisplayTimer_);
    }
    if (timer) timer->invalidate();
}

void QVNexelSession::cancelTasksOfKind(QVNexelSessionTask::Kind kind) {
    for (const auto& operation : operationQueue_->operations()) {
        auto task = std::dynamic_pointer_cast<QVNexelSessionTask>(operation);
        // The running step (started) goes on; only waiting ones are cancelled.
        if (task && task->kind() == kind && !task->isExecuting() && !task->isFinished()) task->cancel();
    }
}
