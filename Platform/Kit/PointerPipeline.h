#pragma once
// Reads the pointer once per tick without waiting on the X server: each read sends a
// QueryPointer on a connection of its own and returns the reply to the request the previous read
// sent, which has long arrived by then. Nothing polls that connection, so its replies wake no
// thread: a tick is one write, which takes in the waiting answer too. A read after a pause longer than
// maxAge, or the first one, drops the old request's answer and waits for a fresh one. The
// connection opens on first use and again after it breaks. One thread at a time.
#include <Platform/Base/Clock.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace Platform::Kit {

class PointerPipeline {
public:
    struct State {
        int rootX = 0, rootY = 0;  // root-window pixels, y down
        uint32_t buttons = 0;      // bit n-1: button n
    };

    // displayName: the X display to ask ($DISPLAY when empty).
    explicit PointerPipeline(std::string displayName = {}, std::chrono::nanoseconds maxAge = std::chrono::milliseconds(100));
    ~PointerPipeline();
    PointerPipeline(const PointerPipeline&) = delete;
    PointerPipeline& operator=(const PointerPipeline&) = delete;

    // The pointer at most one read (or maxAge) ago; none without a display.
    std::optional<State> read(Clock::TimePoint now);
    // Whether the answer to the query in flight is in (taken off the connection, kept for read).
    bool answerArrived();
    // Reads that sent their own query, having none in flight young enough (tests).
    unsigned long freshReads() const { return freshReads_; }
    // The connection, opened when there is none or it broke; null without a display. Other
    // requests may share it: read() sends what they queued with its own query.
    xcb_connection_t* connection();
    // How many connections were opened: resources made on an earlier one went with it.
    unsigned long connectionsOpened() const { return connectionsOpened_; }

private:
    bool connect();
    void send(Clock::TimePoint now);

    std::string displayName_;
    std::chrono::nanoseconds maxAge_;
    xcb_connection_t* connection_ = nullptr;
    uint32_t root_ = 0;
    std::optional<unsigned> pending_;  // the sequence number of the request in flight
    std::optional<State> answer_;      // its answer, when already taken
    Clock::TimePoint sentAt_{};
    unsigned long freshReads_ = 0;
    unsigned long connectionsOpened_ = 0;
};

}  // namespace Platform::Kit
