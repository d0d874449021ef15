#pragma once
// The driver program's work on the session's shared state. While started it keeps its marker
// record up, attaches the display logic to every monitor whose EDID it claims, publishes that
// monitor's "IODisplayAttributes" as a binary property list (record "ATTRIBUTES_<monitor>") and
// puts its keys back whenever another client replaces them, and raises the framework's driver
// flag while it is attached to the device's display. A record is rewritten only when the
// driver's keys are missing or differ, so its own writes never make it write again.
//
// Changes of the store are handled on a thread of its own ("NexelViewDriver"); start and stop
// come from one thread.
#include <Platform/Device/JXStateStore.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

class NexelViewDriverHost {
public:
    // markerRuns tells whether the driver a marker names still runs; default: that pid runs the
    // driver's program (JXDriverMarkerRuns).
    NexelViewDriverHost(std::shared_ptr<JXStateStore> store, uint32_t marker, std::function<bool(uint32_t)> markerRuns = {});
    ~NexelViewDriverHost();
    NexelViewDriverHost(const NexelViewDriverHost&) = delete;
    NexelViewDriverHost& operator=(const NexelViewDriverHost&) = delete;

    enum class Start {
        Started,
        AnotherRuns,  // a live driver's marker is up: this one must not run beside it
        Refused,      // the store could not be reached
    };
    // Puts the marker up, publishes, and watches the store. A driver runs once per store: while
    // the marker names another driver that runs, nothing is touched.
    Start start();
    // The marker of the driver that runs instead, after start() gave AnotherRuns.
    uint32_t runningDriver() const { return runningDriver_; }
    // Stops watching, then removes what it published, the flag it raised and its marker.
    void stop();

    // How many times it has written a monitor's attributes.
    uint64_t attributeWrites() const { return writes_.load(); }
    // How many passes over the monitors it has finished.
    uint64_t passes() const { return passes_.load(); }
    // The key of a monitor's attributes record.
    static std::string attributesKey(const std::string& monitor);

private:
    void evaluate();
    void work();

    const std::shared_ptr<JXStateStore> store_;
    const uint32_t marker_;
    std::function<bool(uint32_t)> markerRuns_;
    uint32_t runningDriver_ = 0;
    std::atomic<uint64_t> writes_{0};
    std::atomic<uint64_t> passes_{0};
    // Worker thread only (and stop once it has ended).
    std::set<std::string> published_;
    bool attached_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool dirty_ = false;
    bool stopping_ = false;
    std::thread worker_;
    JXStateStore::ObserverID observer_ = 0;
};
