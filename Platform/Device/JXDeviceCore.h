#pragma once
// The framework's engine, shared by its public classes: the state records kept in the process's
// store, the virtual display's placement, the framework's thread ("JXRuntime") on which every
// display change runs, and the watch that turns record changes and the machine's device outputs
// into plug, unplug and error events on the main run loop.
//
// A process-wide singleton that lives until the process ends. Display operations (validate ...
// mirror) must run on the framework thread (run(), performAndWait()); everything else may be
// called from any thread.
#include <Platform/Base/ObserverList.h>
#include <Platform/Base/QVError.h>
#include <Platform/Device/JXDeviceProxy.h>
#include <Platform/Device/JXDisplayConfig.h>
#include <Platform/Device/JXResult.h>
#include <Platform/Device/JXStateStore.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace Platform {
class RunLoopThread;
}

// The device's record: what the injector and the hardware side publish.
struct JXDeviceState {
    uint32_t plugNumber = 0;  // grows with every plug
    bool plugged = false;
    int identity = JXDeviceProxy::IdentityUSBC;
    bool firmwareSupported = true;
};

// A numbered event record (critical errors, set-up faults): each raise adds one to the count.
struct JXRaisedError {
    uint32_t count = 0;
    QVError error;
};

struct JXDeviceEvent {
    enum class Kind { Plug, Unplug, CriticalError, SetupError };
    Kind kind = Kind::Plug;
    std::shared_ptr<JXDeviceProxy> proxy;  // Plug and Unplug
    QVError error;                         // CriticalError and SetupError
};

namespace JXRecords {
// Record keys of the store.
inline constexpr const char* Device = "DEVICE";              // plug number, plugged, identity, firmware supported
// Plug number, output: the plug a device output made (JXStateStore::deviceOutputs); a plug of
// another number came from the simulator.
inline constexpr const char* DeviceOutput = "DEVICE_OUTPUT";
inline constexpr const char* Prepared = "PREPARED";          // plug number validated for, and set up for
inline constexpr const char* Critical = "CRITICAL";          // count, code; text in CriticalText
inline constexpr const char* CriticalText = "CRITICAL_TEXT";
inline constexpr const char* SetupFault = "SETUP_FAULT";     // count, code; text in SetupFaultText
inline constexpr const char* SetupFaultText = "SETUP_FAULT_TEXT";
inline constexpr const char* Driver = "DRIVER";              // driver loaded
inline constexpr const char* DriverMarker = "DRIVER_MARKER"; // the driver program's pid while it runs
// "IODisplayAttributes" of a monitor (binary property list), under this prefix and the name.
inline constexpr const char* AttributesPrefix = "ATTRIBUTES_";
inline constexpr const char* Display = "DISPLAY";            // width, height, HiDPI of the enabled display
inline constexpr const char* RootRestore = "ROOT_RESTORE";   // root size before the display grew it
// The room made for the display left of and above the desktop: how far right and down the
// other monitors stand from where the desktop put them.
inline constexpr const char* Room = "ROOM";

JXDeviceState device(const JXStateStore& store);
JXDeviceState deviceFromNumbers(const std::vector<uint32_t>& values);
std::vector<uint32_t> numbersFromDevice(const JXDeviceState& state);
JXRaisedError criticalError(const JXStateStore& store);
JXRaisedError setupFault(const JXStateStore& store);
std::optional<JXDisplayConfig> displayConfig(const JXStateStore& store);
// Raises a numbered error record: the text first, then the count that watchers react to.
bool raise(JXStateStore& store, const char* countKey, const char* textKey, long code, const std::string& text);
// Brings the device record in line with the store's device outputs, the way a device cable
// would: with no device plugged, the first device output plugs (as JXHostNativeIdentity());
// a plug an output made unplugs once that output is gone, and the next device output, if any,
// plugs at once. A simulated plug stays until the simulator unplugs it. Any number of processes
// may do this together: a device is plugged once. True when it wrote the record.
bool followDeviceOutputs(JXStateStore& store);
}  // namespace JXRecords

// Whether an EDID is the device's display: a base block (at least 128 bytes beginning with the
// fixed header) whose manufacturer is JXDisplayCorvexCoVendorID.
bool JXEDIDCarriesDeviceVendor(std::span<const uint8_t> edid);

// A valid EDID block (128 bytes, manufacturer JXDisplayCorvexCoVendorID) for the virtual display
// at the given pixel size.
std::vector<uint8_t> JXDeviceDisplayEDID(int pixelWidth, int pixelHeight);

// Registers the display layer's origin handler for the virtual display (configuration
// transactions then move it through moveTo on the framework thread). Idempotent.
void JXInstallDisplayOriginHandler();

class JXDeviceCore {
public:
    static JXDeviceCore& shared();

    std::shared_ptr<JXStateStore> store();
    void setStore(std::shared_ptr<JXStateStore> store);

    // Runs op with the store on the framework thread, refreshes the screens, then calls
    // completion (when given) there, never before run() has returned.
    void run(std::function<JXResult(JXStateStore&)> op, std::function<void(const JXResult&)> completion);
    // Runs op on the framework thread and waits for it (at once when already there); then
    // refreshes the screens.
    JXResult performAndWait(const std::function<JXResult(JXStateStore&)>& op);

    // Display operations, on the framework thread.
    static JXResult validate(JXStateStore& store);
    static JXResult workspace(JXStateStore& store);
    static JXResult enable(JXStateStore& store, const JXDisplayConfig& config);
    static JXResult configure(JXStateStore& store, const JXDisplayConfig& config);
    static JXResult disable(JXStateStore& store);
    // Lays the virtual display over the primary's rectangle, or with no primary, puts it back
    // where enabling places it. Displays other than the virtual one are not moved.
    static JXResult mirror(JXStateStore& store, const std::vector<uint32_t>& displays, std::optional<uint32_t> primary);
    // Moves the virtual display, keeping its size, so that its top-left corner is at origin in
    // global display coordinates (relative to the first screen's top-left corner). The root has
    // no negative coordinates: a display left of (above) the desktop goes to x = 0 (y = 0) and
    // the other monitors move right (down) to make room, as far as it needs; room no longer
    // needed is given back. Fails while the display is off (7) or when the desktop the window
    // system allows cannot hold the arrangement (5).
    static JXResult moveTo(JXStateStore& store, Platform::Point origin);
    // The virtual display's monitor when it exists.
    static std::optional<JXMonitor> deviceMonitor(const JXStateStore& store);

    // Events, delivered on the main run loop in the order they happened.
    Platform::ObserverList<const JXDeviceEvent&>& events() { return events_; }

private:
    JXDeviceCore();
    void storeDidChange(uint64_t generation);
    void evaluate(uint64_t generation);

    std::unique_ptr<Platform::RunLoopThread> thread_;
    std::mutex mutex_;
    std::shared_ptr<JXStateStore> store_;
    JXStateStore::ObserverID observer_ = 0;  // the watch on store_
    uint64_t generation_ = 0;
    // What the watch saw last; framework thread only.
    JXDeviceState seenDevice_;
    uint32_t seenCritical_ = 0;
    uint32_t seenSetupFault_ = 0;
    Platform::ObserverList<const JXDeviceEvent&> events_;
};
