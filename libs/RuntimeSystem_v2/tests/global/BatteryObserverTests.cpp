// The battery publisher over fake power-supply class folders.
#include "GlobalTestSupport.h"

#include <RuntimeSystem_v2/QVServerBatteryObserver.h>
#include <RuntimeSystem_v2/XRGlobal.h>

#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <map>

namespace {

using Files = std::map<std::string, std::string>;

struct Published {
    bool charging, usesBattery;
    int64_t level;
    bool operator==(const Published&) const = default;
};

Published published() {
    const auto battery = XRGlobal::globalSystem()->battery();
    return {battery->serverBatteryCharging()->value(), battery->serverUsesBattery()->value(),
            battery->serverBatteryLevel()->value()};
}

class FakeSysfs {
public:
    FakeSysfs() { Platform::Power::setPowerSupplyRootForTesting(root_.path()); }
    ~FakeSysfs() { Platform::Power::setPowerSupplyRootForTesting({}); }
    void write(const std::string& supply, const Files& files) const {
        for (const auto& [file, bytes] : files) root_.write(std::filesystem::path(supply) / file, bytes);
    }

private:
    TempFolder root_;
};

const Files kAC{{"type", "Mains\n"}, {"online", "1\n"}};
Files battery(const char* status, const char* capacity, const char* scope = "System\n") {
    return {{"type", "Battery\n"}, {"scope", scope}, {"status", status}, {"capacity", capacity}};
}

TEST(QVServerBatteryObserver, PublishesTheStateAtCreation) {
    struct Case {
        const char* name;
        std::map<std::string, Files> supplies;
        Published expected;
    } cases[] = {
        {"desktop", {{"AC", kAC}}, {false, false, 0}},
        {"on AC at 80", {{"AC", kAC}, {"BAT0", battery("Charging\n", "80\n")}}, {true, true, 80}},
        {"discharging", {{"AC", {{"type", "Mains\n"}, {"online", "0\n"}}}, {"BAT0", battery("Discharging\n", "41\n")}}, {false, true, 41}},
        {"device battery ignored", {{"AC", kAC}, {"hid-mouse", battery("Discharging\n", "60\n", "Device\n")}}, {false, false, 0}},
        {"garbage capacity", {{"AC", kAC}, {"BAT0", battery("Charging\n", "\xff\xfe" "12\n")}}, {true, true, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSysfs sysfs;
        for (const auto& [name, files] : c.supplies) sysfs.write(name, files);
        // A different state first, so each case shows it was written.
        XRGlobal::globalSystem()->battery()->serverBatteryLevel()->setValue(int64_t(-7));
        QVServerBatteryObserver observer;
        EXPECT_EQ(published(), c.expected);
    }
}

TEST(QVServerBatteryObserver, ANoticeRepublishes) {
    FakeSysfs sysfs;
    sysfs.write("AC", kAC);
    sysfs.write("BAT0", battery("Charging\n", "80\n"));
    QVServerBatteryObserver observer;
    EXPECT_EQ(published(), (Published{true, true, 80}));
    sysfs.write("AC", {{"online", "0\n"}});
    sysfs.write("BAT0", {{"status", "Discharging\n"}, {"capacity", "79\n"}});
    Platform::Power::PowerSourceNotifications::postChangeNotice();
    EXPECT_TRUE(runMainLoopUntil([] { return published() == Published{false, true, 79}; }));
}

TEST(QVServerBatteryObserver, AReplacedObserverLeavesOneRegistration) {
    FakeSysfs sysfs;
    sysfs.write("BAT0", battery("Discharging\n", "30\n"));
    auto observer = std::make_unique<QVServerBatteryObserver>();
    EXPECT_EQ(published(), (Published{false, true, 30}));
    sysfs.write("BAT0", {{"capacity", "31\n"}});
    observer = std::make_unique<QVServerBatteryObserver>();
    EXPECT_EQ(Platform::Power::PowerSourceNotifications::registrationCount(), 1u);
    EXPECT_EQ(published(), (Published{false, true, 31}));  // at once, without a notice
    observer.reset();
    EXPECT_EQ(Platform::Power::PowerSourceNotifications::registrationCount(), 0u);
    EXPECT_EQ(published(), (Published{false, true, 31}));  // the last values stay
}

}  // namespace
