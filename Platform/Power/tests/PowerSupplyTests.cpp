// Power supplies read from fake class folders, and the change notices' registrations.
#include <Platform/Power/PowerSourceNotifications.h>
#include <Platform/Power/PowerSupply.h>

#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TempFolder.h>
#include <QVTestSupport/VirtualTime.h>

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace Platform::Power;
using Files = std::map<std::string, std::string>;

void writeSupply(const TempFolder& root, const std::string& name, const Files& files) {
    for (const auto& [file, bytes] : files) root.write(std::filesystem::path(name) / file, bytes);
}

TEST(PowerSupply, LayoutsGiveTheMacFacts) {
    const Files ac{{"type", "Mains\n"}, {"online", "1\n"}};
    const Files acOff{{"type", "Mains\n"}, {"online", "0\n"}};
    auto battery = [](const char* status, const char* capacity) {
        return Files{{"type", "Battery\n"}, {"scope", "System\n"}, {"status", status}, {"capacity", capacity}};
    };
    struct Case {
        const char* name;
        std::map<std::string, Files> supplies;
        bool usesBattery, charging;
        int32_t level;
    } cases[] = {
        {"desktop", {}, false, false, 0},
        {"desktop with a UPS", {{"ups", {{"type", "UPS\n"}, {"capacity", "100\n"}, {"status", "Charging\n"}}}, {"AC", ac}}, false, false, 0},
        {"laptop on AC at 80", {{"AC", ac}, {"BAT0", battery("Charging\n", "80\n")}}, true, true, 80},
        {"laptop discharging", {{"AC", acOff}, {"BAT0", battery("Discharging\n", "57\n")}}, true, false, 57},
        {"USB-C charger", {{"ucsi-source-psy-USBC000:001", {{"type", "USB\n"}, {"online", "1\n"}}}, {"BAT1", battery("Full\n", "100\n")}}, true, true, 100},
        {"no external supply listed, charging", {{"BAT0", battery("Charging\n", "20\n")}}, true, true, 20},
        {"no external supply listed, discharging", {{"BAT0", battery("Discharging\n", "20\n")}}, true, false, 20},
        {"a mouse's battery is not the machine's", {{"hidpp_battery_0", {{"type", "Battery\n"}, {"scope", "Device\n"}, {"capacity", "90\n"}, {"status", "Discharging\n"}}}, {"AC", ac}}, false, false, 0},
        {"garbage capacity", {{"AC", ac}, {"BAT0", battery("Charging\n", "eighty\n")}}, true, true, 0},
        {"capacity out of range", {{"AC", ac}, {"BAT0", battery("Charging\n", "4000000000\n")}}, true, true, 0},
        {"two batteries: the last one's level", {{"AC", acOff}, {"BAT0", battery("Discharging\n", "30\n")}, {"BAT1", battery("Discharging\n", "70\n")}}, true, false, 70},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        for (const auto& [name, files] : c.supplies) writeSupply(root, name, files);
        const auto state = powerStateFromSupplies(readPowerSupplies(root.path()));
        EXPECT_EQ(state.hasInternalBattery, c.usesBattery);
        EXPECT_EQ(state.onACPower, c.charging);
        EXPECT_EQ(state.currentCapacity, c.level);
    }
}

TEST(PowerSupply, MalformedAttributesCountAsAbsent) {
    struct Case {
        const char* name;
        Files files;
        PowerSupply expected;
    } cases[] = {
        {"clean", {{"type", "Battery\n"}, {"online", "1"}, {"capacity", "5\n"}}, {"x", "Battery", "", true, "", 5}},
        {"binary type", {{"type", std::string("Batt\0ry\n", 8)}, {"online", "2\n"}}, {"x", "", "", std::nullopt, "", std::nullopt}},
        {"huge", {{"type", std::string(4096, 'B')}, {"capacity", std::string(500, '9')}}, {"x", "", "", std::nullopt, "", std::nullopt}},
        {"signs and spaces", {{"capacity", "-5\n"}, {"online", " 1"}, {"status", "\n"}}, {"x", "", "", std::nullopt, "", std::nullopt}},
        {"trailing junk", {{"capacity", "50%\n"}, {"status", "Full\n"}}, {"x", "", "", std::nullopt, "Full", std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        writeSupply(root, "x", c.files);
        const auto supplies = readPowerSupplies(root.path());
        ASSERT_EQ(supplies.size(), 1u);
        const auto& s = supplies[0];
        EXPECT_EQ(s.name, c.expected.name);
        EXPECT_EQ(s.type, c.expected.type);
        EXPECT_EQ(s.scope, c.expected.scope);
        EXPECT_EQ(s.online, c.expected.online);
        EXPECT_EQ(s.status, c.expected.status);
        EXPECT_EQ(s.capacity, c.expected.capacity);
    }
    // A file in place of the class folder, and a missing one.
    TempFolder root;
    EXPECT_TRUE(readPowerSupplies(root.write("file", "x")).empty());
    EXPECT_TRUE(readPowerSupplies(root.path() / "missing").empty());
}

TEST(PowerSupply, RootFollowsTheOverride) {
    setPowerSupplyRootForTesting("/tmp/elsewhere");
    EXPECT_EQ(powerSupplyRoot(), "/tmp/elsewhere");
    setPowerSupplyRootForTesting({});
    ScopedEnv env("QV_POWER_SUPPLY_ROOT", "/tmp/fake-sysfs");
    EXPECT_EQ(powerSupplyRoot(), "/tmp/fake-sysfs");
}

TEST(PowerSourceNotifications, NoticesReachLiveRegistrationsOnly) {
    int a = 0, b = 0;
    auto first = PowerSourceNotifications::addObserver([&] { ++a; });
    auto second = PowerSourceNotifications::addObserver([&] { ++b; });
    EXPECT_EQ(PowerSourceNotifications::registrationCount(), 2u);
    PowerSourceNotifications::postChangeNotice();
    ASSERT_TRUE(runMainLoopUntil([&] { return a == 1 && b == 1; }));
    second.reset();
    EXPECT_EQ(PowerSourceNotifications::registrationCount(), 1u);
    PowerSourceNotifications::postChangeNotice();
    ASSERT_TRUE(runMainLoopUntil([&] { return a == 2; }));
    EXPECT_EQ(b, 1);
    first.reset();
    EXPECT_EQ(PowerSourceNotifications::registrationCount(), 0u);
}

TEST(PowerSourceNotifications, WithoutAMonitorTheStateIsReReadEveryMinute) {
    VirtualTime time;
    PowerSourceNotifications::setMonitorDisabledForTesting(true);
    int notices = 0;
    auto registration = PowerSourceNotifications::addObserver([&] { ++notices; });
    EXPECT_TRUE(PowerSourceNotifications::isPolling());
    time.advance(std::chrono::seconds(59));
    EXPECT_EQ(notices, 0);
    time.advance(std::chrono::seconds(1));
    EXPECT_EQ(notices, 1);
    time.advance(std::chrono::seconds(60));
    EXPECT_EQ(notices, 2);
    registration.reset();
    EXPECT_FALSE(PowerSourceNotifications::isPolling());
    time.advance(std::chrono::seconds(120));
    EXPECT_EQ(notices, 2);
    PowerSourceNotifications::setMonitorDisabledForTesting(false);
}

}  // namespace
