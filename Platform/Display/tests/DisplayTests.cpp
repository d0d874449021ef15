#include <Platform/Display/BitmapContext.h>
#include <Platform/Display/Display.h>
#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/Reconfiguration.h>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

using namespace Platform::Display;
using Change = std::pair<DisplayID, uint32_t>;

std::vector<uint8_t> edidWithVendor(uint8_t high, uint8_t low) {
    std::vector<uint8_t> edid(128, 0);
    for (int i = 1; i < 7; ++i) edid[i] = 0xFF;
    edid[8] = high;
    edid[9] = low;
    return edid;
}

DisplayDescription display(const char* name, double x, double y, double w, double h, bool isMain = false) {
    DisplayDescription d;
    d.name = name;
    d.displayID = displayIDForMonitorName(name);
    d.frame = Platform::makeRect(x, y, w, h);
    d.isMain = isMain;
    return d;
}

TEST(Display, NumberIsFnv1aOfTheMonitorName) {
    const struct {
        const char* name;
        DisplayID expected;
    } cases[] = {
        {"", 0x811c9dc5u},
        {"a", 0xe40c292cu},
        {"foobar", 0xbf9cf968u},
        {"BR42qf", 1u},  // hashes to 0, which means no display
    };
    for (const auto& c : cases) EXPECT_EQ(displayIDForMonitorName(c.name), c.expected) << c.name;
}

TEST(Display, VendorNumberComesFromAValidEdidOnly) {
    auto badHeader = edidWithVendor(0x69, 0x58);
    badHeader[7] = 0xFF;
    auto shortBlock = edidWithVendor(0x69, 0x58);
    shortBlock.resize(127);
    const struct {
        std::vector<uint8_t> edid;
        uint32_t expected;
    } cases[] = {
        {edidWithVendor(0x69, 0x58), 0x6958},
        {edidWithVendor(0x10, 0xAC), 0x10AC},
        {badHeader, 0},
        {shortBlock, 0},
        {{}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(vendorNumberFromEDID(c.edid), c.expected);
}

TEST(Display, ChangesBetweenDisplaySets) {
    const auto a = display("A", 0, 0, 1920, 1080, true);
    const auto b = display("B", 1920, 0, 1280, 800);
    auto bMoved = b;
    bMoved.frame.origin.y = 100;
    auto bResized = b;
    bResized.frame.size = {2560, 1600};
    auto bMain = b;
    bMain.isMain = true;
    auto aNotMain = a;
    aNotMain.isMain = false;
    auto bNewEdid = b;
    bNewEdid.edid = edidWithVendor(1, 2);
    constexpr uint32_t shape = DisplayDesktopShapeChangedFlag;
    const struct {
        std::vector<DisplayDescription> before, after;
        std::vector<Change> expected;
    } cases[] = {
        {{a}, {a}, {}},
        {{a}, {a, b}, {{b.displayID, DisplayAddFlag | DisplayEnabledFlag | shape}}},
        {{a, b}, {a}, {{b.displayID, DisplayRemoveFlag | DisplayDisabledFlag | shape}}},
        {{a, b}, {a, bMoved}, {{b.displayID, DisplayMovedFlag | shape}}},
        {{a, b}, {a, bResized}, {{b.displayID, DisplaySetModeFlag | shape}}},
        {{a, b}, {aNotMain, bMain}, {{b.displayID, DisplaySetMainFlag}}},
        {{a, b}, {a, bNewEdid}, {}},
        {{}, {a}, {{a.displayID, DisplayAddFlag | DisplayEnabledFlag | DisplaySetMainFlag | shape}}},
    };
    for (const auto& c : cases) EXPECT_EQ(reconfigurationChanges(c.before, c.after), c.expected);
}

struct Recorder {
    std::vector<Change> notices;
    bool removeSelf = false;
    static void callback(DisplayID display, uint32_t flags, void* userInfo) {
        auto* self = static_cast<Recorder*>(userInfo);
        self->notices.emplace_back(display, flags);
        if (self->removeSelf) removeReconfigurationCallback(&Recorder::callback, self);
    }
};

class DisplayReconfiguration : public ::testing::Test {
protected:
    void SetUp() override { setBackend(fake); }
    void TearDown() override {
        removeReconfigurationCallback(&Recorder::callback, &first);
        removeReconfigurationCallback(&Recorder::callback, &second);
        setBackend(nullptr);
    }
    std::shared_ptr<FakeDisplayBackend> fake = std::make_shared<FakeDisplayBackend>();
    Recorder first, second;
};

TEST_F(DisplayReconfiguration, FakeDeliversTheChangesOfEachNewDisplaySet) {
    ASSERT_TRUE(registerReconfigurationCallback(&Recorder::callback, &first));
    EXPECT_FALSE(registerReconfigurationCallback(&Recorder::callback, &first));
    auto a = display("A", 0, 0, 800, 600, true);
    a.edid = edidWithVendor(0x69, 0x58);
    a.vendorNumber = vendorNumberFromEDID(a.edid);
    fake->setDisplays({a});
    auto moved = a;
    moved.frame.origin.x = 10;
    fake->setDisplays({moved});
    const std::vector<Change> expected = {
        {a.displayID, DisplayAddFlag | DisplayEnabledFlag | DisplaySetMainFlag | DisplayDesktopShapeChangedFlag},
        {a.displayID, DisplayMovedFlag | DisplayDesktopShapeChangedFlag}};
    EXPECT_EQ(first.notices, expected);  // registered twice, called once
    EXPECT_EQ(vendorNumber(a.displayID), 0x6958u);
    EXPECT_EQ(vendorNumber(a.displayID + 1), 0u);
    ASSERT_EQ(displays().size(), 1u);
}

TEST_F(DisplayReconfiguration, CallbackMayWithdrawItselfAndOthersStayRegistered) {
    first.removeSelf = true;
    registerReconfigurationCallback(&Recorder::callback, &first);
    registerReconfigurationCallback(&Recorder::callback, &second);
    fake->postReconfiguration(7, DisplaySetModeFlag);
    fake->postReconfiguration(8, DisplayMovedFlag);
    EXPECT_EQ(first.notices, (std::vector<Change>{{7, DisplaySetModeFlag}}));
    EXPECT_EQ(second.notices, (std::vector<Change>{{7, DisplaySetModeFlag}, {8, DisplayMovedFlag}}));
}

TEST(BitmapContext, RowsAreAlignedAndSizesBounded) {
    const struct {
        std::size_t width, height, bytesPerRow;
    } cases[] = {{1, 1, 32}, {8, 2, 32}, {9, 3, 64}, {100, 1, 416}};
    for (const auto& c : cases) {
        auto context = Platform::BitmapContext::create(c.width, c.height);
        ASSERT_TRUE(context);
        EXPECT_EQ(context->bytesPerRow(), c.bytesPerRow);
        EXPECT_EQ(context->data()[c.bytesPerRow * c.height - 1], 0);
    }
    EXPECT_FALSE(Platform::BitmapContext::create(0, 10));
    EXPECT_FALSE(Platform::BitmapContext::create(10, 0));
    EXPECT_FALSE(Platform::BitmapContext::create(Platform::BitmapContext::kMaxDimension + 1, 1));
}

}  // namespace
