// A real device: a display output of the machine whose EDID carries the device's vendor plugs
// and unplugs it through the same record the simulator writes.
#include "JXTestSupport.h"

#include <Platform/Device/JXConstants.h>
#include <Platform/Device/JXFunctions.h>

namespace {

std::vector<uint8_t> withByte(std::vector<uint8_t> edid, size_t index, uint8_t value) {
    edid.at(index) = value;
    return edid;
}

TEST(JXDeviceOutputEDID, OnlyABaseBlockWithTheDevicesVendorIsTheDevice) {
    const auto device = JXDeviceDisplayEDID(1366, 1024);
    auto withExtension = device;
    withExtension.resize(256, 0x5a);
    const struct {
        const char* name;
        std::vector<uint8_t> edid;
        bool isDevice;
    } cases[] = {
        {"the device's", device, true},
        {"with an extension block", withExtension, true},
        {"another vendor", withByte(device, 9, 0x2d), false},
        {"vendor bytes swapped", withByte(withByte(device, 8, 0x58), 9, 0x69), false},
        {"one byte short", {device.begin(), device.end() - 1}, false},
        {"header broken", withByte(device, 7, 0xff), false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(JXEDIDCarriesDeviceVendor(c.edid), c.isDevice) << c.name;
}

class JXDeviceOutputTest : public JXMemoryTest {
protected:
    void SetUp() override {
        JXMemoryTest::SetUp();
        JXManager::sharedManager().addObserver(observer);
    }
    void TearDown() override {
        JXManager::sharedManager().removeObserver(observer);
        JXMemoryTest::TearDown();
    }
    // Raises a critical error and waits until observers heard it: whatever came before it has
    // been heard too.
    void settle() {
        const size_t criticals = std::count(observer->heard.begin(), observer->heard.end(), "critical");
        ASSERT_TRUE(device.raiseCriticalError(1, "settle"));
        ASSERT_TRUE(runMainLoopUntil([&] {
            return size_t(std::count(observer->heard.begin(), observer->heard.end(), "critical")) > criticals;
        }));
    }
    bool heardUntil(const std::vector<std::string>& expected) {
        return runMainLoopUntil([&] { return observer->heard.size() >= expected.size(); }) && observer->heard == expected;
    }

    std::shared_ptr<JXRecordingObserver> observer = std::make_shared<JXRecordingObserver>();
    const std::vector<uint8_t> deviceEDID = JXDeviceDisplayEDID(1366, 1024);
    const std::string plugged = "plug " + std::to_string(JXHostNativeIdentity());
};

TEST_F(JXDeviceOutputTest, ADeviceOutputPlugsOnceAndUnplugsWhenItGoes) {
    store->setOutputEDID(40, withByte(deviceEDID, 9, 0x2d));
    store->setOutputEDID(41, deviceEDID);
    EXPECT_TRUE(heardUntil({plugged}));
    EXPECT_EQ(store->deviceOutputs(), std::vector<uint32_t>{41});

    // Written again, and a second device output: still the one device.
    store->setOutputEDID(41, deviceEDID);
    store->setOutputEDID(42, deviceEDID);
    settle();
    EXPECT_EQ(observer->heard, (std::vector<std::string>{plugged, "critical"}));

    // The output it came from goes: the one left plugs in its place, as a new plug.
    const uint32_t firstPlug = JXRecords::device(*store).plugNumber;
    store->setOutputEDID(41, {});
    EXPECT_TRUE(heardUntil({plugged, "critical", "unplug", plugged}));
    EXPECT_EQ(JXRecords::device(*store).plugNumber, firstPlug + 1);

    // Its EDID turns into another vendor's: unplugged.
    store->setOutputEDID(42, withByte(deviceEDID, 8, 0x4c));
    EXPECT_TRUE(heardUntil({plugged, "critical", "unplug", plugged, "unplug"}));
    EXPECT_FALSE(JXRecords::device(*store).plugged);
}

TEST_F(JXDeviceOutputTest, ASimulatedPlugStaysWhileDeviceOutputsComeAndGo) {
    ASSERT_TRUE(device.plug(1));
    EXPECT_TRUE(heardUntil({"plug 1"}));
    store->setOutputEDID(7, deviceEDID);
    store->setOutputEDID(7, {});
    settle();
    EXPECT_EQ(observer->heard, (std::vector<std::string>{"plug 1", "critical"}));
    EXPECT_TRUE(JXRecords::device(*store).plugged);

    // With a device output there, the simulator's unplug hands over to it.
    store->setOutputEDID(8, deviceEDID);
    ASSERT_TRUE(device.unplug());
    EXPECT_TRUE(heardUntil({"plug 1", "critical", "unplug", plugged}));
}

// The framework started while a device output is there, and a stale record of a device output
// that went while no program watched.
TEST_F(JXDeviceOutputTest, WhatTheOutputsShowWhenTheStoreIsTakenCounts) {
    auto fresh = std::make_shared<JXMemoryStateStore>(fake, Platform::Size{6400, 2400}, Platform::Size{6400, 2400});
    fresh->setOutputEDID(3, deviceEDID);
    JXSetStateStore(fresh);
    EXPECT_TRUE(heardUntil({plugged}));
    const auto record = JXRecords::device(*fresh);
    EXPECT_EQ(fresh->numbers(JXRecords::DeviceOutput), (std::vector<uint32_t>{record.plugNumber, 3}));

    auto stale = std::make_shared<JXMemoryStateStore>(fake, Platform::Size{6400, 2400}, Platform::Size{6400, 2400});
    JXDeviceState state;
    state.plugNumber = 5;
    state.plugged = true;
    stale->setNumbers(JXRecords::Device, JXRecords::numbersFromDevice(state));
    stale->setNumbers(JXRecords::DeviceOutput, {5, 3});
    JXSetStateStore(stale);
    ASSERT_TRUE(runMainLoopUntil([&] { return !JXRecords::device(*stale).plugged; }));
    EXPECT_EQ(JXRecords::device(*stale).plugNumber, 5u);
}

}  // namespace
