#pragma once
// The paths a Linux desktop offers to a monitor's brightness, tried in this order for each
// monitor:
// 1. the RandR "Backlight" output property (drivers that offer it);
// 2. for a built-in panel (an "eDP", "LVDS" or "DSI" output), the kernel's backlight device in
//    /sys/class/backlight (firmware before platform before raw devices), read there and written
//    through the login manager's Session.SetBrightness, which needs no root;
// 3. for an external monitor, DDC/CI over its I²C bus (VCP feature 0x10), the monitor found by
//    the first 128 bytes of its EDID, where libddcutil is available and the bus is accessible.
// A monitor none of them reaches has no brightness. Thread-safe.
#include <MonitorManagement/QVMonitorBacklight.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Writes a kernel backlight device through the login manager.
class QVLogindBrightness {
public:
    virtual ~QVLogindBrightness() = default;
    // subsystem "backlight", the device's name, the raw value; false with a reason.
    virtual bool setBrightness(const std::string& subsystem, const std::string& name, uint32_t value,
                               std::string* reason) = 0;
    // org.freedesktop.login1 Session.SetBrightness on this process's session
    // (/org/freedesktop/login1/session/auto), over the bus at `address`, the system bus when empty.
    static std::shared_ptr<QVLogindBrightness> systemBus(std::string address = {});
};

// The displays that answer DDC/CI, by index.
class QVDDCDisplays {
public:
    virtual ~QVDDCDisplays() = default;
    // The first 128 bytes of each display's EDID; detected once, on first use.
    virtual std::vector<std::vector<uint8_t>> edids() = 0;
    // VCP brightness (feature 0x10): current and maximum; none with a reason.
    virtual std::optional<std::pair<uint16_t, uint16_t>> brightness(size_t index, std::string* reason) = 0;
    virtual bool setBrightness(size_t index, uint16_t value, std::string* reason) = 0;
    // Through libddcutil; null when the program was built without it.
    static std::shared_ptr<QVDDCDisplays> ddcutil();
};

class QVLinuxBacklight final : public QVMonitorBacklight {
public:
    // randr lists the monitors and serves path 1; logind and ddc may be null (paths 2 and 3 off).
    static std::shared_ptr<QVLinuxBacklight> make(std::shared_ptr<QVMonitorBacklight> randr, std::filesystem::path sysfs,
                                                  std::shared_ptr<QVLogindBrightness> logind,
                                                  std::shared_ptr<QVDDCDisplays> ddc);
    QVLinuxBacklight(std::shared_ptr<QVMonitorBacklight> randr, std::filesystem::path sysfs,
                     std::shared_ptr<QVLogindBrightness> logind, std::shared_ptr<QVDDCDisplays> ddc);

    std::optional<std::vector<QVBacklightMonitor>> monitors(size_t limit) override;
    std::optional<double> brightness(uint32_t output, std::string* reason) override;
    bool setBrightness(uint32_t output, double value, std::string* reason) override;

    // Whether an output name is a built-in panel's.
    static bool isBuiltInPanel(const std::string& outputName);
    // The backlight device a built-in panel uses; none without one.
    std::optional<std::string> panelBacklightDevice() const;

private:
    struct Sysfs {
        uint32_t value = 0, max = 0;
    };
    std::optional<QVBacklightMonitor> monitorForOutput(uint32_t output);
    std::optional<Sysfs> readSysfs(const std::string& device, std::string* reason) const;
    std::optional<size_t> ddcIndex(const QVBacklightMonitor& monitor);

    const std::shared_ptr<QVMonitorBacklight> randr_;
    const std::filesystem::path sysfs_;
    const std::shared_ptr<QVLogindBrightness> logind_;
    const std::shared_ptr<QVDDCDisplays> ddc_;
    std::mutex mutex_;
    std::map<uint32_t, QVBacklightMonitor> known_;
};
