#pragma once
// Reports the devices the USB multiplexing daemon sees: a search sends "Listen" on a QVWire of
// its own and then reads "Attached" / "Detached" events on a thread named after the class until
// no event comes within the search timeout, a reply is refused or the search is stopped. A browser
// whose loop has ended stays finished until it is searched again; the USB interface makes a new
// one on every poll, and each new "Listen" reports every attached device again.
//
// Made with create() and owned through std::shared_ptr (device reports reach the delegate through
// a weak reference, so a browser destroyed meanwhile gets none). searchForDevicesWithTimeout and
// stop are called on the main thread; attachedDevices on any thread. The destructor stops the
// search and joins the thread, which never waits on the main thread.
#include <CorvexKit/QVWire.h>

#include <Platform/PropertyList/PlistValue.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class QVWireDeviceBrowser;

// Every method is optional. wireDeviceBrowserWillSearch runs on the caller's thread, the others
// on the main thread.
class QVWireDeviceBrowserDelegate {
public:
    virtual ~QVWireDeviceBrowserDelegate() = default;
    virtual void wireDeviceBrowserWillSearch(QVWireDeviceBrowser&) {}
    virtual void wireDeviceBrowserDidStopSearch(QVWireDeviceBrowser&) {}
    virtual void wireDeviceBrowserDidFindDeviceWithIDProperties(QVWireDeviceBrowser&, int64_t /*deviceID*/,
                                                                const Platform::Plist::Dictionary& /*properties*/) {}
    virtual void wireDeviceBrowserDidRemoveDeviceWithID(QVWireDeviceBrowser&, int64_t /*deviceID*/) {}
};

class QVWireDeviceBrowser : public std::enable_shared_from_this<QVWireDeviceBrowser> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // How long the browser waits for the reply to its "Listen".
    static constexpr double listenReplyTimeout = 1.0;
    // Devices the table holds at most; an "Attached" for a further device is dropped (logged), so
    // a misbehaving daemon cannot grow the table without end.
    static constexpr size_t maxAttachedDevices = 64;

    static std::shared_ptr<QVWireDeviceBrowser> create();
    explicit QVWireDeviceBrowser(Passkey);
    ~QVWireDeviceBrowser();
    QVWireDeviceBrowser(const QVWireDeviceBrowser&) = delete;
    QVWireDeviceBrowser& operator=(const QVWireDeviceBrowser&) = delete;

    // Starts a search on a new daemon connection; logs "already started" while a loop runs.
    void searchForDevicesWithTimeout(double seconds);
    // Ends a running search (its delegate hears wireDeviceBrowserDidStopSearch); a browser whose
    // loop has already ended is left alone.
    void stop();
    // Whether a search loop is running.
    bool isSearching() const;
    double searchTimeout() const { return searchTimeout_.load(); }

    // Device identifier → properties, copied under the lock.
    std::map<int64_t, Platform::Plist::Dictionary> attachedDevices() const;

    std::shared_ptr<QVWireDeviceBrowserDelegate> delegate() const;
    void setDelegate(const std::weak_ptr<QVWireDeviceBrowserDelegate>& delegate);

private:
    // One search, shared with its thread.
    struct Search {
        std::shared_ptr<QVWire> wire;
        std::atomic<bool> cancelled{false};
    };

    void browserLoop(const std::shared_ptr<Search>& search);
    // False when the loop must end.
    bool handleMessage(const std::shared_ptr<Search>& search, const Platform::Plist::Dictionary& message);
    void joinFinishedThread();

    mutable std::mutex threadLock_;  // guards search_ and browserThread_
    std::shared_ptr<Search> search_;  // the running search; null when none
    std::thread browserThread_;
    mutable std::mutex attachedDevicesLock_;
    std::map<int64_t, Platform::Plist::Dictionary> attachedDevices_;
    std::atomic<double> searchTimeout_{0};
    mutable std::mutex delegateLock_;
    std::weak_ptr<QVWireDeviceBrowserDelegate> delegate_;
};
