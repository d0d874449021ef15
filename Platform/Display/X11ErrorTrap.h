#pragma once
// Keeps X errors of one connection away from Xlib's process-wide error handler, whose default
// ends the process. Once installed, every protocol error on the connection is counted here and
// dropped, whatever handler the rest of the process set; a lost connection (an I/O error) marks
// the trap broken instead of exiting. Other connections are not affected: the first install()
// puts a process-wide I/O error handler in front of the one found, which it still calls for
// connections without a trap.
//
// Owned by the connection's owner; install() right after opening the connection and destroy the
// trap only after closing it. The counters may be read from any thread.
#include <atomic>
#include <cstdint>

typedef struct _XDisplay Display;

namespace Platform::Display {

class X11ErrorTrap {
public:
    X11ErrorTrap() = default;
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Takes over the connection's errors. One trap per connection, installed once.
    void install(::Display* connection);

    // Protocol errors seen so far.
    uint64_t errorCount() const { return errors_.load(std::memory_order_acquire); }
    // The last error's code (BadDrawable ...), 0 before any.
    int lastErrorCode() const { return lastCode_.load(std::memory_order_acquire); }
    // The last failed request's major opcode, 0 before any.
    int lastRequestCode() const { return lastRequest_.load(std::memory_order_acquire); }
    // Whether the connection broke; no request may be sent on it afterwards.
    bool isBroken() const { return broken_.load(std::memory_order_acquire); }
    // The same for whatever trap the connection has; false for one without a trap. For code that
    // is handed only the connection.
    static bool isBroken(::Display* connection);

private:
    friend struct X11ErrorTrapHooks;
    ::Display* connection_ = nullptr;
    std::atomic<uint64_t> errors_{0};
    std::atomic<int> lastCode_{0};
    std::atomic<int> lastRequest_{0};
    std::atomic<bool> broken_{false};
};

}  // namespace Platform::Display
