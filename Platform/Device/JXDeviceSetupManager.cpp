#include "JXDeviceSetupManager.h"

#include "JXDeviceCore.h"
#include "JXLauncherPreferences.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/Thread.h>

#include <condition_variable>
#include <thread>
#include <vector>

namespace {
// The manager state whose callback this thread is running, if any: stopping from inside a
// callback must not wait for the suite, which may be waiting for that callback to end.
thread_local const void* tCallbackState = nullptr;

struct CallbackScope {
    explicit CallbackScope(const void* state) : previous(tCallbackState) { tCallbackState = state; }
    ~CallbackScope() { tCallbackState = previous; }
    const void* previous;
};
}  // namespace

JXDeviceSetupManagerPlugObserver::~JXDeviceSetupManagerPlugObserver() = default;
JXDeviceSetupManagerDelegate::~JXDeviceSetupManagerDelegate() = default;

struct JXDeviceSetupManager::State : std::enable_shared_from_this<State> {
    // Held while a callback runs; the owner is cleared under it when it goes away.
    std::recursive_mutex callbackMutex;
    JXDeviceSetupManager* owner = nullptr;
    bool stopped = false;  // under callbackMutex

    std::mutex mutex;
    std::vector<std::weak_ptr<JXDeviceSetupManagerPlugObserver>> observers;
    std::weak_ptr<JXDeviceSetupManagerDelegate> delegate;
    bool observing = false;
    uint64_t eventToken = 0;
    std::thread suite;
    bool suiteRunning = false;
    std::chrono::milliseconds checkDuration{200};
    std::condition_variable wake;

    // Runs call(delegate) unless the service stopped; false once it has.
    template <class Call>
    bool tellDelegate(Call call) {
        std::lock_guard lock(callbackMutex);
        if (stopped || !owner) return false;
        CallbackScope scope(this);
        std::shared_ptr<JXDeviceSetupManagerDelegate> target;
        {
            std::lock_guard guard(mutex);
            target = delegate.lock();
        }
        if (target) call(*target, *owner);
        return !stopped;
    }

    void deliver(const JXDeviceEvent& event) {
        std::lock_guard lock(callbackMutex);
        CallbackScope scope(this);
        std::vector<std::shared_ptr<JXDeviceSetupManagerPlugObserver>> targets;
        {
            std::lock_guard guard(mutex);
            if (!observing) return;
            for (const auto& weak : observers)
                if (auto o = weak.lock()) targets.push_back(std::move(o));
        }
        for (const auto& observer : targets) {
            if (!owner || !observing) return;
            switch (event.kind) {
            case JXDeviceEvent::Kind::Plug: observer->deviceSetupManagerDidDetectNexelPlug(*owner); break;
            case JXDeviceEvent::Kind::Unplug: observer->deviceSetupManagerDidDetectNexelUnPlug(*owner); break;
            case JXDeviceEvent::Kind::SetupError: observer->deviceSetupManagerHadError(*owner, event.error); break;
            case JXDeviceEvent::Kind::CriticalError: return;
            }
        }
    }

    // Waits for the check's duration; false when the service stopped meanwhile.
    bool pause() {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, checkDuration, [&] { return !suiteRunning; });
        return suiteRunning;
    }

    void runSuite();
};

namespace {
const char* const kChecks[] = {"Device connection", "Firmware version", "Display link", "Screen flash"};
constexpr unsigned kCheckCount = sizeof kChecks / sizeof kChecks[0];
}  // namespace

void JXDeviceSetupManager::State::runSuite() {
    using Delegate = JXDeviceSetupManagerDelegate;
    const auto store = JXDeviceCore::shared().store();
    const JXDeviceState start = JXRecords::device(*store);
    const uint32_t faults = JXRecords::setupFault(*store).count;
    auto finish = [&](unsigned result) {
        tellDelegate([&](Delegate& d, JXDeviceSetupManager&) { d.finishedTestSuiteWithResult(result); });
    };
    if (!tellDelegate([](Delegate& d, JXDeviceSetupManager&) { d.startingTestSuiteWithTestCount(kCheckCount); })) return;
    for (unsigned i = 0; i < kCheckCount; ++i) {
        const unsigned index = i + 1;
        const std::string name = kChecks[i];
        if (const auto fault = JXRecords::setupFault(*store); fault.count != faults) {
            tellDelegate([&](Delegate& d, JXDeviceSetupManager& m) { d.deviceSetupManagerHadError(m, fault.error); });
            return;
        }
        if (!tellDelegate([&](Delegate& d, JXDeviceSetupManager&) {
                d.testWithNameProgressedWithResultString(index, name, "Running");
            })) {
            return;
        }
        if (!pause()) return;
        const JXDeviceState now = JXRecords::device(*store);
        const bool present = now.plugged && start.plugged && now.plugNumber == start.plugNumber;
        unsigned result = present ? ResultSuccess : ResultReplug;
        if (present && i == 1 && !now.firmwareSupported) result = ResultFailure;
        if (!tellDelegate([&](Delegate& d, JXDeviceSetupManager&) { d.testWithNameFinishedWithResult(index, name, result); })) {
            return;
        }
        if (result == ResultReplug) {
            // A device that went away during the suite cancels it; one never there just asks.
            if (i > 0 && !tellDelegate([](Delegate& d, JXDeviceSetupManager&) { d.testSuiteCancelledWithReplugRequest(); })) {
                return;
            }
            finish(ResultReplug);
            return;
        }
        if (result == ResultFailure) {
            QVLogError("Device set-up: the device's firmware is not supported");
            JXLauncherPreferences::defaultPreferences().setNexelNeedsFirmwareUpdate(true);
            finish(ResultFailure);
            return;
        }
    }
    finish(ResultSuccess);
}

JXDeviceSetupManager::JXDeviceSetupManager(int) : state_(std::make_shared<State>()) { state_->owner = this; }

JXDeviceSetupManager::~JXDeviceSetupManager() {
    stopService();
    std::lock_guard lock(state_->callbackMutex);
    state_->owner = nullptr;
}

void JXDeviceSetupManager::addPlugObserver(const std::shared_ptr<JXDeviceSetupManagerPlugObserver>& observer) {
    std::lock_guard lock(state_->mutex);
    state_->observers.push_back(observer);
}

void JXDeviceSetupManager::startObservingNexelPlugState() {
    std::lock_guard lock(state_->mutex);
    if (state_->observing) return;
    state_->observing = true;
    std::weak_ptr<State> weak = state_;
    state_->eventToken = JXDeviceCore::shared().events().add([weak](const JXDeviceEvent& event) {
        if (auto state = weak.lock()) state->deliver(event);
    });
}

bool JXDeviceSetupManager::isNexelPlugged() const { return JXRecords::device(*JXDeviceCore::shared().store()).plugged; }

void JXDeviceSetupManager::setDelegate(const std::shared_ptr<JXDeviceSetupManagerDelegate>& delegate) {
    std::lock_guard lock(state_->mutex);
    state_->delegate = delegate;
}

void JXDeviceSetupManager::setCheckDuration(std::chrono::milliseconds duration) {
    std::lock_guard lock(state_->mutex);
    state_->checkDuration = duration;
}

void JXDeviceSetupManager::runTestSuite() {
    {
        std::lock_guard callbackLock(state_->callbackMutex);
        if (state_->stopped) return;
    }
    std::lock_guard lock(state_->mutex);
    if (state_->suiteRunning) return;
    // A suite that ended on its own is joined before the next starts.
    if (state_->suite.joinable()) {
        if (state_->suite.get_id() == std::this_thread::get_id()) {
            state_->suite.detach();
        } else {
            state_->suite.join();
        }
    }
    state_->suiteRunning = true;
    state_->suite = std::thread([state = state_] {
        Platform::setCurrentThreadName("JXDeviceSetup");
        QVLogInfo("Device set-up suite started");
        state->runSuite();
        std::lock_guard lock(state->mutex);
        state->suiteRunning = false;
    });
}

void JXDeviceSetupManager::stopService() {
    {
        std::lock_guard callbackLock(state_->callbackMutex);
        state_->stopped = true;
    }
    std::thread suite;
    {
        std::lock_guard lock(state_->mutex);
        state_->suiteRunning = false;
        state_->observing = false;
        if (state_->eventToken) JXDeviceCore::shared().events().remove(state_->eventToken);
        state_->eventToken = 0;
        suite = std::move(state_->suite);
    }
    state_->wake.notify_all();
    if (!suite.joinable()) return;
    // Called from a callback (the suite's, or a plug observer's that the suite may be waiting
    // behind): the suite thread ends on its own, calling nobody, once the callback is over.
    if (suite.get_id() == std::this_thread::get_id() || tCallbackState == state_.get()) {
        suite.detach();
    } else {
        suite.join();
    }
}

std::string JXDeviceSetupManager::descriptionForResultType(unsigned result) {
    switch (result) {
    case ResultReplug: return "Replug";
    case ResultFailure: return "Failure";
    case ResultSuccess: return "Success";
    default: return "Unknown result " + std::to_string(result);
    }
}
