#pragma once
// Hardware descriptions from machine strings such as "iPad6,7" (a tablet) or "x86_64" (this
// machine). A QVDevice is an immutable value; the shared device and iPadPro() are computed once
// and are safe to call from any thread.
#include <Platform/PropertyList/PlistValue.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

enum QVDevicePlatform : int {
    QVDeviceUnknown = 0,
    QVDeviceSimulator = 1,
    QVDevice_iPhoneSimulator = 2,
    QVDevice_iPadSimulator = 3,
    QVDevice_AppleTVSimulator = 4,
    QVDevice_iPhone1 = 5,
    QVDevice_iPhone3G = 6,
    QVDevice_iPhone3GS = 7,
    QVDevice_iPhone4 = 8,
    QVDevice_iPhone4S = 9,
    QVDevice_iPhone5 = 10,
    QVDevice_iPhone5S = 11,
    QVDevice_iPod1G = 12,
    QVDevice_iPod2G = 13,
    QVDevice_iPod3G = 14,
    QVDevice_iPod4G = 15,
    QVDevice_iPod5G = 16,
    QVDevice_iPad1 = 17,
    QVDevice_iPad2 = 18,
    QVDevice_iPad3 = 19,
    QVDevice_iPad4 = 20,
    QVDevice_iPadPro1 = 21,
    QVDeviceAppleTV2 = 22,
    QVDeviceAppleTV3 = 23,
    QVDeviceAppleTV4 = 24,
    QVDevice_iPhone_Unknown = 25,
    QVDevice_iPod_Unknown = 26,
    QVDevice_iPad_Unknown = 27,
    QVDevice_AppleTV_Unknown = 28,
    QVDevice_IFPGA = 29,
};

extern const char QVDeviceFamilyKey[];        // "QVDeviceFamily"
extern const char QVDeviceMajorVersionKey[];  // "QVDeviceMajorVersion"
extern const char QVDeviceMinorVersionKey[];  // "QVDeviceMinorVersion"

// "QVDevice_iPad3" and the like; "QVDevice-Unknown(%d)" outside the table.
std::string QVStringFromDevicePlatform(int platform);
// Family, major and minor version of a machine string ("x86_64…" gives the family alone); none
// (with a level-1 line) when the string is missing or cannot be read.
std::optional<Platform::Plist::Dictionary> QVDictionaryPlatformInfoFromString(
    std::optional<std::string_view> machineString);

class QVDevice {
public:
    // This machine, from the system's "hw.machine" value.
    static std::shared_ptr<QVDevice> sharedDevice();
    // A device for a given machine string (such as the peer's); nullopt for none.
    explicit QVDevice(std::optional<std::string> platformString);

    const std::optional<std::string>& platformString() const { return platformString_; }
    std::optional<Platform::Plist::Dictionary> platformInfoDictionary() const;
    QVDevicePlatform platform() const;
    bool isIPad() const;
    // "platform" → the machine string (left out when none), "iPad" → isIPad().
    Platform::Plist::Dictionary analyticsInfoDictionary() const;
    std::string description() const;

    // About this machine; computed once.
    static bool iPadPro();
    // "hw.machine" (uname's machine) or "hw.model" (the DMI product name); empty when unknown.
    static std::string getSysInfoByName(const char* name);

private:
    std::optional<std::string> platformString_;
};
