#include "JXKextCoordinator.h"

#include "JXKextLoadWait.h"

#include <CorvexFoundation/QVLog.h>
#include <L10n/QVLocalizedString.h>
#include <Platform/Base/Clock.h>

#include <condition_variable>
#include <mutex>

namespace {

// Sleeps on the shared clock, so that a virtual clock's advance() wakes it.
void sleepOnSharedClock(std::chrono::nanoseconds duration) {
    struct Waiter : Platform::ClockListener {
        std::mutex mutex;
        std::condition_variable cv;
        void clockDidChange() override {
            std::lock_guard lock(mutex);
            cv.notify_all();
        }
    } waiter;
    Platform::ClockListener::add(&waiter);
    const auto clock = Platform::Clock::shared();
    const auto deadline = clock->deadlineAfter(duration);
    {
        std::unique_lock lock(waiter.mutex);
        while (deadline && Platform::Clock::shared()->now() < *deadline) Platform::Clock::shared()->wait(waiter.cv, lock, deadline);
    }
    Platform::ClockListener::remove(&waiter);
}

}  // namespace

JXResult JXKextCoordinator::failure(long code, const std::string& message) {
    return JXResult::failure(QVError{"JXKextCoordinator", code, message});
}

void JXKextCoordinator::setKextEnabledCompletionHandler(bool enabled, Completion completion) {
    setKextEnabledWithKext(JXKext::sharedInstance(), enabled, std::move(completion));
}

void JXKextCoordinator::setKextEnabledWithKext(JXKext& kext, bool enabled, Completion completion) {
    if (!enabled || (kext.isKextInstalled() && kext.isKextLoaded())) {
        completion(JXResult::success());
        return;
    }
    // The tools run on the controller's queue, one at a time with the menus' driver work, where
    // the caller (the main thread) does not wait for them.
    kext.performInBackground([completion = std::move(completion)](JXKext& kext) {
        if (!kext.acquireAdminAuthorization()) {
            const std::string text = QVLocalizedString("serverBoardingNexel/enableRetina/requiresAdmin");
            QVLogError("%@", text);
            completion(failure(5, text));
            return;
        }
        if (!kext.isKextInstalled() && !kext.installKext()) {
            QVLogError("Failed to install the kext");
            completion(failure(5, "Failed to install the kext"));
            return;
        }
        completion(loadAndWait(kext));
    });
}

JXResult JXKextCoordinator::loadAndWait(JXKext& kext) {
    if (!kext.loadKext()) {
        QVLogError("failed to load kext");
        if (kext.systemRequiresReboot()) return failure(3, "System needs to Restart");
        if (kext.wasKextLoadBlockedBySystem()) return failure(2, "System prevented kext from loading");
        return failure(1, "Failed to load kext");
    }
    JXKextLoadWait wait;
    for (;;) {
        const bool loaded = kext.isKextLoaded();
        const auto outcome = wait.step(loaded, loaded && kext.isDriverRunning());
        if (outcome) {
            switch (*outcome) {
            case JXKextLoadWait::Outcome::Running:
                return JXResult::success();
            case JXKextLoadWait::Outcome::NotLoaded:
                return failure(7, "Wait for kext to load timed out");
            case JXKextLoadWait::Outcome::LoadedNotRunning:
                return failure(7, "Wait for driver to load timed out");
            }
        }
        sleepOnSharedClock(std::chrono::milliseconds(100));
    }
}
