#include <NexelViewDriver/NexelViewDriverHost.h>

#include <Platform/Device/JXConstants.h>
#include <Platform/Device/JXDeviceCore.h>
#include <Platform/Device/JXMemoryStateStore.h>
#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/PropertyList/PlistValue.h>
#include <QVTestSupport/MainLoopWait.h>

#include <gtest/gtest.h>

namespace {

using Platform::Plist::Array;
using Platform::Plist::Data;
using Platform::Plist::Dictionary;
using Platform::Plist::Value;

class NexelViewDriverHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::Display::DisplayDescription first;
        first.displayID = Platform::Display::displayIDForMonitorName("FIRST");
        first.name = "FIRST";
        first.frame = Platform::makeRect(0, 0, 1440, 900);
        first.isMain = true;
        first.edid = std::vector<uint8_t>(128, 0x10);  // another maker
        fake->setDisplays({first});
    }
    std::optional<Value> attributes(const std::string& monitor) const {
        const auto bytes = store->bytes(NexelViewDriverHost::attributesKey(monitor));
        if (bytes.empty()) return std::nullopt;
        return Platform::Plist::readBinary(bytes);
    }
    bool flag() const {
        const auto values = store->numbers(JXRecords::Driver);
        return !values.empty() && values[0] == 1;
    }
    // Changes a record, as the framework does after placing the display, and waits for the
    // driver to have looked at the store since. A pass already under way when the record changed
    // may have read the store before it; the pass after it cannot have, so two are waited for.
    void touch(NexelViewDriverHost& host) {
        for (int round = 0; round < 2; ++round) {
            const auto before = host.passes();
            store->setNumbers("TOUCH", {static_cast<uint32_t>(before + 1)});
            ASSERT_TRUE(runMainLoopUntil([&] { return host.passes() > before; }));
        }
    }
    void plugDisplay(std::vector<uint8_t> edid) {
        store->setMonitor(JXDeviceDisplayMonitorName, Platform::makeRect(1440, 0, 2732, 2048), edid, 2);
    }

    std::shared_ptr<Platform::Display::FakeDisplayBackend> fake = std::make_shared<Platform::Display::FakeDisplayBackend>();
    std::shared_ptr<JXMemoryStateStore> store =
        std::make_shared<JXMemoryStateStore>(fake, Platform::Size{6400, 2400}, Platform::Size{6400, 2400});
};

TEST_F(NexelViewDriverHostTest, PublishesForTheDevicesDisplayAndRaisesTheFlagWhileAttached) {
    NexelViewDriverHost host(store, 4242);
    ASSERT_EQ(host.start(), NexelViewDriverHost::Start::Started);
    EXPECT_EQ(store->numbers(JXRecords::DriverMarker), std::vector<uint32_t>{4242});
    touch(host);
    EXPECT_FALSE(flag());
    EXPECT_FALSE(attributes("FIRST"));

    plugDisplay(JXDeviceDisplayEDID(2732, 2048));
    touch(host);
    ASSERT_TRUE(flag());
    const std::vector<uint8_t> entry = {0x00, 0x00, 0x0A, 0xAC, 0x00, 0x00, 0x08, 0x00,
                                        0x00, 0x00, 0x00, 0x01, 0x00, 0x80, 0x00, 0x04};
    const Value published(Dictionary{{"scale-resolutions", Value(Array{Value(Data(entry.begin(), entry.end()))})},
                                     {"IOGFlags", Value(uint32_t(6))}});
    EXPECT_EQ(attributes(JXDeviceDisplayMonitorName), published);
    EXPECT_FALSE(attributes("FIRST"));
    EXPECT_EQ(host.attributeWrites(), 1u);

    // Nothing to change: no rewrite, however often the store changes.
    touch(host);
    touch(host);
    EXPECT_EQ(host.attributeWrites(), 1u);

    // The display goes: the flag comes down and the record goes with it.
    store->deleteMonitor(JXDeviceDisplayMonitorName);
    touch(host);
    EXPECT_FALSE(flag());
    EXPECT_EQ(store->numbers(JXRecords::Driver), std::vector<uint32_t>{0});
    EXPECT_FALSE(attributes(JXDeviceDisplayMonitorName));
}

TEST_F(NexelViewDriverHostTest, PutsItsKeysBackWhenAnotherClientReplacesThem) {
    NexelViewDriverHost host(store, 7);
    ASSERT_EQ(host.start(), NexelViewDriverHost::Start::Started);
    plugDisplay(JXDeviceDisplayEDID(2048, 1536));
    touch(host);
    ASSERT_EQ(host.attributeWrites(), 1u);
    const auto key = NexelViewDriverHost::attributesKey(JXDeviceDisplayMonitorName);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::optional<Value> kept;  // the other client's key that stays
    };
    const auto other = *Platform::Plist::writeBinary(Value(Dictionary{{"other", Value("kept")}, {"IOGFlags", Value(0)}}));
    const Case cases[] = {
        {"other keys", other, Value("kept")},
        {"not a property list", {'j', 'u', 'n', 'k'}, std::nullopt},
        {"not a dictionary", *Platform::Plist::writeBinary(Value("junk")), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto writes = host.attributeWrites();
        store->setBytes(key, c.bytes);
        ASSERT_TRUE(runMainLoopUntil([&] { return host.attributeWrites() == writes + 1; }));
        touch(host);
        EXPECT_EQ(host.attributeWrites(), writes + 1);  // once, not in a loop
        const auto value = attributes(JXDeviceDisplayMonitorName);
        ASSERT_TRUE(value && value->dictionary());
        const auto& d = *value->dictionary();
        EXPECT_EQ(d.at("IOGFlags"), Value(uint32_t(6)));
        const auto* entry = d.at("scale-resolutions").array();
        ASSERT_TRUE(entry && entry->size() == 1 && (*entry)[0].data());
        EXPECT_EQ(std::vector<uint8_t>((*entry)[0].data()->begin(), (*entry)[0].data()->begin() + 8),
                  (std::vector<uint8_t>{0, 0, 0x08, 0x00, 0, 0, 0x06, 0x00}));
        if (c.kept) EXPECT_EQ(d.at("other"), *c.kept);
        else EXPECT_EQ(d.size(), 2u);
    }
}

TEST_F(NexelViewDriverHostTest, ShortOrForeignEDIDsAreNotAttachedAndStopTakesEverythingDown) {
    NexelViewDriverHost host(store, 9);
    ASSERT_EQ(host.start(), NexelViewDriverHost::Start::Started);
    std::vector<uint8_t> shortEDID = JXDeviceDisplayEDID(2732, 2048);
    shortEDID.resize(127);
    plugDisplay(shortEDID);
    touch(host);
    EXPECT_FALSE(flag());
    EXPECT_FALSE(attributes(JXDeviceDisplayMonitorName));

    plugDisplay(JXDeviceDisplayEDID(2732, 2048));
    touch(host);
    ASSERT_TRUE(flag());
    host.stop();
    EXPECT_TRUE(store->numbers(JXRecords::DriverMarker).empty());
    EXPECT_FALSE(flag());
    EXPECT_FALSE(attributes(JXDeviceDisplayMonitorName));
    // Stopped: later changes are not looked at.
    const auto passes = host.passes();
    store->setNumbers("TOUCH", {99});
    EXPECT_EQ(host.passes(), passes);
}

TEST_F(NexelViewDriverHostTest, StartsOnlyWhileNoOtherDriverRuns) {
    plugDisplay(JXDeviceDisplayEDID(2732, 2048));
    struct Case {
        const char* name;
        std::vector<uint32_t> marker;  // before the start
        bool markerRuns;               // whether the driver it names runs
        NexelViewDriverHost::Start start;
    };
    const Case cases[] = {
        {"no marker", {}, false, NexelViewDriverHost::Start::Started},
        {"a live driver's marker", {41}, true, NexelViewDriverHost::Start::AnotherRuns},
        {"a marker whose driver is gone", {41}, false, NexelViewDriverHost::Start::Started},
        {"its own marker", {12}, true, NexelViewDriverHost::Start::Started},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->setNumbers(JXRecords::DriverMarker, c.marker);
        std::vector<uint32_t> asked;
        NexelViewDriverHost host(store, 12, [&](uint32_t pid) {
            asked.push_back(pid);
            return c.markerRuns;
        });
        ASSERT_EQ(host.start(), c.start);
        if (c.start == NexelViewDriverHost::Start::AnotherRuns) {
            EXPECT_EQ(host.runningDriver(), 41u);
            EXPECT_EQ(store->numbers(JXRecords::DriverMarker), std::vector<uint32_t>{41});
            EXPECT_FALSE(flag());
            EXPECT_FALSE(attributes(JXDeviceDisplayMonitorName));
            EXPECT_EQ(asked, std::vector<uint32_t>{41});
        } else {
            EXPECT_EQ(store->numbers(JXRecords::DriverMarker), std::vector<uint32_t>{12});
            ASSERT_TRUE(runMainLoopUntil([&] { return flag() && attributes(JXDeviceDisplayMonitorName); }));
            host.stop();
        }
    }
}

}  // namespace
