#include <CorvexFoundation/QVCrashReporterLog.h>
#include <CorvexFoundation/QVDevice.h>

#include <gtest/gtest.h>

using Platform::Plist::Dictionary;

namespace {

std::string lastLogLine() {
    auto lines = QVCrashReporterLogLines();
    if (lines.empty()) return {};
    // Drop the "<file> " prefix of the crash reporter's copy.
    return lines.back().substr(lines.back().find(' ') + 1);
}

TEST(QVDevice, PlatformFromMachineString) {
    struct {
        std::optional<std::string> machine;
        int platform;
    } cases[] = {
        {"iPad3,1", 19},   {"iPad5,3", 27},   {"iPad6,7", 21},    {"iPhone1,3", 25}, {"x86_64", 1},
        {"i386", 1},       {"MacBookPro11,5", 0}, {"iFPGA", 29},   {"iPhone1,1", 5},  {"iPhone1,2", 6},
        {"iPhone6,2", 11}, {"iPod5,1", 16},   {"iPad13,4", 17},   {"AppleTV3,2", 23}, {"AppleTV5,3", 28},
        {"iPod7,1", 26},   {"", 0},           {std::nullopt, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(QVDevice(c.machine).platform(), c.platform) << c.machine.value_or("(none)");
}

TEST(QVDevice, PlatformNames) {
    EXPECT_EQ(QVStringFromDevicePlatform(0), "QVDeviceUnknown");
    EXPECT_EQ(QVStringFromDevicePlatform(19), "QVDevice_iPad3");
    EXPECT_EQ(QVStringFromDevicePlatform(22), "QVDeviceAppleTV2");
    EXPECT_EQ(QVStringFromDevicePlatform(29), "QVDevice_IFPGA");
    EXPECT_EQ(QVStringFromDevicePlatform(30), "QVDevice-Unknown(30)");
    EXPECT_EQ(QVStringFromDevicePlatform(-2), "QVDevice-Unknown(-2)");
}

TEST(QVDevice, PlatformInfoDictionary) {
    auto info = QVDictionaryPlatformInfoFromString("iPad6,7");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(*info, (Dictionary{{QVDeviceFamilyKey, "iPad"}, {QVDeviceMajorVersionKey, 6}, {QVDeviceMinorVersionKey, 7}}));
    EXPECT_EQ(QVDictionaryPlatformInfoFromString(" iPhone10 ,\n 3"),
              (Dictionary{{QVDeviceFamilyKey, "iPhone"}, {QVDeviceMajorVersionKey, 10}, {QVDeviceMinorVersionKey, 3}}));
    EXPECT_EQ(QVDictionaryPlatformInfoFromString("x86_64h"), (Dictionary{{QVDeviceFamilyKey, "x86_64"}}));

    struct {
        std::optional<std::string_view> machine;
        std::string logLine;
    } failures[] = {
        {"iPad", "Failed to scan QVDeviceMajorVersionKey for `iPad`"},
        {"7,1", "failed to scan QVDeviceFamilyKey for `7,1`"},
        {"", "failed to scan QVDeviceFamilyKey for ``"},
        {"iPad6", "failed to scan [punctuationCharacterSet] for `iPad6`"},
        {"iPad6$7", "failed to scan [punctuationCharacterSet] for `iPad6$7`"},
        {"iPad6,", "Failed to scan QVDeviceMinorVersionKey for `iPad6,`"},
        {"iPad6,x", "Failed to scan QVDeviceMinorVersionKey for `iPad6,x`"},
    };
    for (const auto& f : failures) {
        QVCrashReporterLogClear();
        EXPECT_FALSE(QVDictionaryPlatformInfoFromString(f.machine).has_value());
        EXPECT_EQ(lastLogLine(), f.logLine);
    }
    QVCrashReporterLogClear();
    EXPECT_FALSE(QVDictionaryPlatformInfoFromString(std::nullopt).has_value());
    EXPECT_NE(lastLogLine().find("Assertion failure: machineString in QVDictionaryPlatformInfoFromString"),
              std::string::npos);
    EXPECT_NE(lastLogLine().find(". machineString is nil"), std::string::npos);
}

TEST(QVDevice, Descriptions) {
    QVDevice pad("iPad3,1");
    EXPECT_TRUE(pad.isIPad());
    EXPECT_FALSE(QVDevice("ipad3,1").isIPad());
    EXPECT_EQ(pad.analyticsInfoDictionary(), (Dictionary{{"platform", "iPad3,1"}, {"iPad", true}}));
    EXPECT_EQ(QVDevice(std::nullopt).analyticsInfoDictionary(), (Dictionary{{"iPad", false}}));
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<void*>(&pad));
    EXPECT_EQ(pad.description(), std::string("<QVDevice:") + address + " iPad3,1 (QVDevice_iPad3)>");
}

TEST(QVDevice, SharedDeviceIsThisMachine) {
    auto device = QVDevice::sharedDevice();
    EXPECT_EQ(device, QVDevice::sharedDevice());
    ASSERT_TRUE(device->platformString().has_value());
    EXPECT_FALSE(device->platformString()->empty());
    EXPECT_EQ(*device->platformString(), QVDevice::getSysInfoByName("hw.machine"));
    EXPECT_EQ(QVDevice::getSysInfoByName("hw.nothing"), "");
}

}  // namespace
