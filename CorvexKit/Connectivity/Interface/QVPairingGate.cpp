#include "QVPairingGate.h"

#include <algorithm>

QVPairingGate::Decision QVPairingGate::open(const std::string& address, TimePoint now) {
    if (open_ != 0 && now - lastOpened_ > longestQuestion) close(open_, false, now);
    if (open_ != 0) return {Verdict::Busy};
    if (auto found = addresses_.find(address); found != addresses_.end() && now < found->second.until)
        return {Verdict::CoolingDown};
    if (asked_ && now - lastOpened_ < questionSpacing) return {Verdict::TooSoon};
    asked_ = true;
    lastOpened_ = now;
    open_ = ++lastQuestion_;
    openAddress_ = address;
    return {Verdict::Ask, open_};
}

bool QVPairingGate::close(uint64_t question, bool accepted, TimePoint now) {
    if (question == 0 || question != open_) return false;
    open_ = 0;
    if (accepted) {
        addresses_.erase(openAddress_);
        return true;
    }
    auto& entry = addresses_[openAddress_];
    // A cool-down long past starts the doubling again.
    if (now >= entry.until + longestCoolDown) entry.next = firstCoolDown;
    entry.until = now + entry.next;
    entry.next = std::min<std::chrono::seconds>(entry.next * 2, longestCoolDown);
    forgetOldAddresses(now);
    return true;
}

bool QVPairingGate::withdraw(uint64_t question) {
    if (!isOpen(question)) return false;
    open_ = 0;
    asked_ = false;
    return true;
}

void QVPairingGate::forgetOldAddresses(TimePoint now) {
    if (addresses_.size() <= maxRememberedAddresses) return;
    std::erase_if(addresses_, [&](const auto& entry) { return now >= entry.second.until + longestCoolDown; });
    while (addresses_.size() > maxRememberedAddresses) {
        auto oldest = std::min_element(addresses_.begin(), addresses_.end(),
                                       [](const auto& a, const auto& b) { return a.second.until < b.second.until; });
        addresses_.erase(oldest);
    }
}

const char* QVPairingGate::verdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Ask: return "asked";
        case Verdict::Busy: return "another question is open";
        case Verdict::CoolingDown: return "cooling down";
        case Verdict::TooSoon: return "too soon after the last question";
    }
    return "";
}
