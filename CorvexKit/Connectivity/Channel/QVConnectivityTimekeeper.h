#pragma once
// Counts the process's connected and idle time in minutes and keeps the totals in the user
// defaults ("QVConnectivityConnectedTime", "QVConnectivityIdleTime").
//
// One shared instance (sharedTimekeeper), created on first use and kept until the process ends;
// it ticks every 60 s on the main run loop. Tests make their own over their own defaults and
// drive tick() directly or through startTickTimer() on a virtual clock.
// Thread-safe: didConnect / didDisconnect come from the pulse thread, the tick from the main
// thread, mergeReceivedConnectedTime from a receive thread; the stored totals are read and
// written under one lock, so a tick and a received total never undo each other.
#include <Platform/Base/Timer.h>
#include <Platform/Base/UserDefaults.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

extern const char QVConnectedTimeKey[];  // "QVConnectivityConnectedTime"
extern const char QVIdleTimeKey[];       // "QVConnectivityIdleTime"

class QVConnectivityTimekeeper {
public:
    static constexpr std::chrono::seconds tickInterval{60};

    // The process's timekeeper over the standard defaults; its first call queues the start of
    // the tick timer on the main run loop.
    static QVConnectivityTimekeeper& sharedTimekeeper();

    // A timekeeper over the given defaults (which must outlive it), with no timer running.
    explicit QVConnectivityTimekeeper(Platform::UserDefaults& defaults);
    ~QVConnectivityTimekeeper();
    QVConnectivityTimekeeper(const QVConnectivityTimekeeper&) = delete;
    QVConnectivityTimekeeper& operator=(const QVConnectivityTimekeeper&) = delete;

    void didConnect() { connected_.store(true, std::memory_order_release); }
    void didDisconnect() { connected_.store(false, std::memory_order_release); }
    bool isConnected() const { return connected_.load(std::memory_order_acquire); }

    // Stored totals in minutes (0 when absent). Writes are not flushed.
    double totalConnectedTime() const;
    void setTotalConnectedTime(double minutes);
    double totalIdleTime() const;
    void setTotalIdleTime(double minutes);
    // Minutes counted by this timekeeper.
    double sessionConnectedTime() const;
    double sessionIdleTime() const;

    // A peer's connected total: kept when it is above the stored total and plausible (finite, not
    // negative, at most maxPlausibleConnectedTime). Returns whether it was kept. The stored total
    // never goes down.
    bool mergeReceivedConnectedTime(double minutes);
    // The minutes since 2001-01-01 by the shared clock's wall time: no pairing is older.
    static double maxPlausibleConnectedTime();

    // One minute passed: counted as connected or idle, by the state now.
    void tick();

    // Main thread ("expected on mainThread" logged elsewhere): schedules the 60 s one-shot tick
    // timer unless one is pending; each tick schedules the next.
    void startTickTimer();

private:
    void tickTimerCallback(Platform::Timer& timer);
    double storedLocked(const char* key) const;

    Platform::UserDefaults& defaults_;
    std::atomic<bool> connected_{false};
    mutable std::mutex lock_;  // the stored totals, the session counts and the timer
    std::shared_ptr<Platform::Timer> tickTimer_;
    double sessionConnectedTime_ = 0;
    double sessionIdleTime_ = 0;
};
