#pragma once
// One registration with the display-reconfiguration hub. Immutable once made, except for the
// one-shot claim; holds its observer weakly. Thread-safe.
#include <CorvexFoundation/QVCGDisplayReconfigObserver.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class QVCGDisplayReconfigObserverItem {
public:
    QVCGDisplayReconfigObserverItem(const std::shared_ptr<QVCGDisplayReconfigObserver>& watcher, uint32_t expectedFlags,
                                    bool nexelOnly, bool oneShot);

    // The observer's address written with "%p" (for the log; registrations are told apart by
    // the observer's identity).
    const std::string& key() const { return key_; }
    // The observer, or null once it is gone.
    std::shared_ptr<QVCGDisplayReconfigObserver> watcher() const { return watcher_.lock(); }
    const std::weak_ptr<QVCGDisplayReconfigObserver>& weakWatcher() const { return watcher_; }
    uint32_t expectedFlags() const { return expectedFlags_; }
    bool nexelOnly() const { return nexelOnly_; }
    bool oneShot() const { return oneShot_; }

    // Whether a notice with these flags is one the registration wants: every notice for 0,
    // otherwise one sharing a bit with the expected flags.
    bool matchesFlags(uint32_t flags) const { return expectedFlags_ == 0 || (expectedFlags_ & flags) != 0; }
    // True for the first caller only: a one-shot registration is delivered once even when
    // notices overlap or nest.
    bool claimOneShot() { return !claimed_.exchange(true); }

private:
    const std::string key_;
    const std::weak_ptr<QVCGDisplayReconfigObserver> watcher_;
    const uint32_t expectedFlags_;
    const bool nexelOnly_;
    const bool oneShot_;
    std::atomic<bool> claimed_{false};
};
