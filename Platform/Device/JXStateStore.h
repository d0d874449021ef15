#pragma once
// Where the device's shared state lives: small named records (number lists and texts), the
// virtual display's monitor on the desktop, the desktop's other monitors, which move to make
// room for it, and the display outputs a real device is plugged into. The program, the launcher
// agent and the injector tool share one store: the X server's root window properties, RandR
// monitors and outputs in production (JXX11StateStore), process memory and a fake display back
// end in unit tests (JXMemoryStateStore). Implementations are thread-safe.
#include <Platform/Base/Geometry.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One monitor of the desktop, in root-window pixels.
struct JXMonitor {
    std::string name;
    Platform::Rect rootRect;
    bool primary = false;
};

inline constexpr size_t kJXMaxRecordBytes = 65536;

class JXStateStore {
public:
    virtual ~JXStateStore();

    // A record's numbers; empty when it is absent.
    virtual std::vector<uint32_t> numbers(std::string_view key) const = 0;
    // Replaces a record's numbers (an empty list removes the record).
    virtual bool setNumbers(std::string_view key, const std::vector<uint32_t>& values) = 0;
    // Changes a record's numbers in one step no other writer of the store can split; returns
    // the new numbers, or nullopt when the store could not be reached.
    virtual std::optional<std::vector<uint32_t>> updateNumbers(std::string_view key,
                                                               const std::function<void(std::vector<uint32_t>&)>& change) = 0;
    virtual std::string text(std::string_view key) const = 0;
    virtual bool setText(std::string_view key, std::string_view text) = 0;
    // A record of raw bytes (at most kJXMaxRecordBytes are kept and read); an empty list removes
    // it. The base stores none.
    virtual std::vector<uint8_t> bytes(std::string_view key) const;
    virtual bool setBytes(std::string_view key, const std::vector<uint8_t>& bytes);

    // The desktop: its monitors, and the root window's size now and at most.
    virtual std::vector<JXMonitor> monitors() const = 0;
    virtual Platform::Size rootSize() const = 0;
    virtual Platform::Size maxRootSize() const = 0;
    virtual bool setRootSize(Platform::Size size) = 0;
    // Adds or replaces an output-less monitor with its EDID and backing scale.
    virtual bool setMonitor(const std::string& name, Platform::Rect rootRect, const std::vector<uint8_t>& edid,
                            int scale) = 0;
    // Removes the monitor with its EDID and scale; true when it is gone.
    virtual bool deleteMonitor(const std::string& name) = 0;
    // Moves any monitor of the desktop, keeping its size and outputs, so that its top-left corner
    // is at origin; false when there is no such monitor or the window system refused.
    virtual bool moveMonitor(const std::string& name, Platform::Point origin) = 0;
    // The EDID published for a monitor; empty when none. The base knows none.
    virtual std::vector<uint8_t> monitorEDID(const std::string& name) const;
    // The machine's connected display outputs whose EDID carries the device's vendor
    // (JXEDIDCarriesDeviceVendor): real devices plugged in, in the window system's order. Their
    // comings and goings reach the change handler like record changes. The base knows none.
    virtual std::vector<uint32_t> deviceOutputs() const;

    // Watches the store: observer is called (on any thread) after a record or monitor changed, by
    // this process or another. Any number may watch; the id removes it. Once
    // removeChangeObserver returns, that observer is not running and is not called again. An
    // observer must not add or remove observers of the same store.
    using ObserverID = uint64_t;
    ObserverID addChangeObserver(std::function<void()> observer);
    void removeChangeObserver(ObserverID id);

    // The implementation's one change hook, which the observer list above holds while anyone
    // watches: clients use add/removeChangeObserver. An empty function removes it; once it
    // returns, the old handler is not running or called.
    virtual void setChangeHandler(std::function<void()> handler) = 0;

private:
    void notifyObservers();

    std::mutex observersInstallMutex_;  // orders installing and removing the hook
    std::mutex observersMutex_;         // held while observers run
    std::map<ObserverID, std::function<void()>> observers_;
    ObserverID nextObserverID_ = 1;
};

// The process's store: the one given to JXSetStateStore(), else, made on first use, the X
// server's on $DISPLAY, or an empty in-memory one when there is no X server.
std::shared_ptr<JXStateStore> JXStateStoreShared();
// Replaces the process's store (null returns to the default) and resets what the framework
// remembers of the old one.
void JXSetStateStore(std::shared_ptr<JXStateStore> store);
