#pragma once
// Which pairing questions an interface puts to its delegate, so that strangers can neither keep
// the user busy nor hold a question for every connection: at most one question open at a time; after
// a question from an address ends without acceptance (refused, cancelled, abandoned), no new one
// from that address for a cool-down that starts at 10 s and doubles with each further such end,
// up to 5 min; and at most one new question a second from all addresses together. An accepted
// question forgets its address's cool-downs. A question still open after longestQuestion (its
// session's own wait is shorter) counts as abandoned, so a lost end cannot keep the gate shut.
//
// A stepped core: the caller passes the time and keeps the gate under its own lock. It remembers
// a bounded number of addresses (the oldest cool-down is forgotten first).
#include <Platform/Base/Clock.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class QVPairingGate {
public:
    using TimePoint = Platform::Clock::TimePoint;
    static constexpr std::chrono::seconds firstCoolDown{10};
    static constexpr std::chrono::seconds longestCoolDown{300};
    static constexpr std::chrono::seconds questionSpacing{1};
    static constexpr std::chrono::seconds longestQuestion{75};
    static constexpr size_t maxRememberedAddresses = 1024;

    enum class Verdict {
        Ask,          // the question is open; close it with its number
        Busy,         // another question is open
        CoolingDown,  // the address's last question ended without acceptance a short while ago
        TooSoon,      // a question was opened less than a second ago
    };
    struct Decision {
        Verdict verdict;
        uint64_t question = 0;  // with Ask: the number that close() takes
    };

    Decision open(const std::string& address, TimePoint now);
    // Ends the open question with that number; any other number (a question already ended) does
    // nothing. Returns whether it ended one.
    bool close(uint64_t question, bool accepted, TimePoint now);
    // Ends the open question with that number as this side's doing (its session was ended here:
    // the interface switched off, the connection's way gone): nothing counts against the
    // address, and the next question may come at once. Any other number does nothing.
    bool withdraw(uint64_t question);
    bool isOpen() const { return open_ != 0; }
    bool isOpen(uint64_t question) const { return question != 0 && question == open_; }
    size_t rememberedAddresses() const { return addresses_.size(); }

    static const char* verdictName(Verdict verdict);

private:
    struct Address {
        TimePoint until{};                    // no question before
        std::chrono::seconds next{firstCoolDown};  // the cool-down after the next end without acceptance
    };
    void forgetOldAddresses(TimePoint now);

    std::map<std::string, Address> addresses_;
    uint64_t lastQuestion_ = 0;
    uint64_t open_ = 0;
    std::string openAddress_;
    bool asked_ = false;
    TimePoint lastOpened_{};
};
