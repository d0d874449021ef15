#include <NexelViewDriver/NexelViewDisplay.h>
#include <NexelViewDriver/NexelViewDisplayDriver.h>

#include <Platform/Device/JXDeviceCore.h>

#include <gtest/gtest.h>

#include <mutex>

namespace {

using Platform::Plist::Array;
using Platform::Plist::Data;
using Platform::Plist::Dictionary;
using Platform::Plist::Value;

// An EDID base block with the given manufacturer bytes, product low byte and first timing.
std::vector<uint8_t> edid(uint8_t m0, uint8_t m1, uint8_t product, uint8_t b56 = 0xAC, uint8_t b58 = 0xA0,
                          uint8_t b59 = 0x00, uint8_t b61 = 0x80) {
    std::vector<uint8_t> e(128, 0);
    e[8] = m0;
    e[9] = m1;
    e[10] = product;
    e[56] = b56;
    e[58] = b58;
    e[59] = b59;
    e[61] = b61;
    return e;
}

struct FakeFramebuffer : NXFramebuffer {
    std::vector<uint8_t> block;
    NXReturn error = kNXReturnSuccess;
    std::optional<uint64_t> shortLength;
    NXReturn getDDCBlock(const NXDisplayConnection&, uint32_t blockNumber, uint32_t type, uint32_t, uint8_t* data,
                         uint64_t* length) override {
        EXPECT_EQ(blockNumber, 1u);
        EXPECT_EQ(type, kNXDDCBlockTypeEDID);
        if (error != kNXReturnSuccess) return error;
        const uint64_t n = std::min<uint64_t>(shortLength.value_or(block.size()), *length);
        std::copy_n(block.begin(), n, data);
        *length = n;
        return kNXReturnSuccess;
    }
};

class NexelViewDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        NXSetLogSink([this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }
    void TearDown() override { NXSetLogSink(nullptr); }
    std::shared_ptr<NXService> probe(std::shared_ptr<NexelViewDisplay> display) {
        int32_t score = 1000;
        auto claimed = display->probe(connection, &score);
        EXPECT_EQ(score, 1000);
        return claimed;
    }
    Dictionary attributes(const NexelViewDisplay& display) {
        const auto value = display.getProperty("IODisplayAttributes");
        return value && value->dictionary() ? *value->dictionary() : Dictionary{{"missing", Value(true)}};
    }

    std::mutex mutex;
    std::vector<std::string> lines;
    std::shared_ptr<FakeFramebuffer> framebuffer = std::make_shared<FakeFramebuffer>();
    std::shared_ptr<NXDisplayConnection> connection = std::make_shared<NXDisplayConnection>(framebuffer, 3);
};

TEST_F(NexelViewDisplayTest, ProbeClaimsOnlyTheDevicesDisplay) {
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
        NXReturn error;
        std::optional<uint64_t> shortLength;
        bool claimed;
        const char* line;
    };
    const Case cases[] = {
        {"device", edid(0x69, 0x58, 1), kNXReturnSuccess, std::nullopt, true, nullptr},
        {"the framework's own EDID", JXDeviceDisplayEDID(2732, 2048), kNXReturnSuccess, std::nullopt, true, nullptr},
        {"other maker", edid(0x10, 0xAC, 1), kNXReturnSuccess, std::nullopt, false, nullptr},
        {"swapped bytes", edid(0x58, 0x69, 1), kNXReturnSuccess, std::nullopt, false, nullptr},
        {"read fails", edid(0x69, 0x58, 1), kNXReturnIOError, std::nullopt, false, "NexelView::probe error reading EDID 3: 0xe00002ca\n"},
        {"short read", edid(0x69, 0x58, 1), kNXReturnSuccess, 64, false,
         "NexelView::probe error edid 3 length is not 128 bytes long: 64 \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        framebuffer->block = c.block;
        framebuffer->error = c.error;
        framebuffer->shortLength = c.shortLength;
        auto display = std::make_shared<NexelViewDisplay>();
        EXPECT_EQ(probe(display) != nullptr, c.claimed);
        if (c.line) EXPECT_EQ(lines, std::vector<std::string>{c.line});
        else EXPECT_TRUE(lines.empty());
    }
    // Offered something that is not a display connection: not claimed.
    int32_t score = 0;
    EXPECT_EQ(std::make_shared<NexelViewDisplay>()->probe(framebuffer, &score), nullptr);
}

TEST_F(NexelViewDisplayTest, StartPublishesTheHiDPIEntryAndKeepsIt) {
    const std::vector<uint8_t> expected = {0x00, 0x00, 0x0A, 0xAC, 0x00, 0x00, 0x08, 0x00,
                                           0x00, 0x00, 0x00, 0x01, 0x00, 0x80, 0x00, 0x04};
    auto display = std::make_shared<NexelViewDisplay>();
    display->NXService::setProperty("IODisplayEDID", Value(Data(edid(0x69, 0x58, 0x01))));
    ASSERT_TRUE(display->start(connection));
    EXPECT_EQ(display->name(), "NexelView");
    const Value entry(Data(expected.begin(), expected.end()));
    const Dictionary published{{"scale-resolutions", Value(Array{entry})}, {"IOGFlags", Value(uint32_t(6))}};
    EXPECT_EQ(attributes(*display), published);

    // Another client replaces the attributes: its keys stay, the driver's two come back.
    ASSERT_TRUE(display->setProperty("IODisplayAttributes", Value(Dictionary{{"other", Value("kept")}, {"IOGFlags", Value(0)}})));
    Dictionary merged = published;
    merged["other"] = Value("kept");
    EXPECT_EQ(attributes(*display), merged);
    // Not a dictionary: only the driver's keys.
    ASSERT_TRUE(display->setProperty("IODisplayAttributes", Value("junk")));
    EXPECT_EQ(attributes(*display), published);
    // Other keys pass through unchanged.
    ASSERT_TRUE(display->setProperty("Other", Value(5)));
    EXPECT_EQ(display->getProperty("Other"), Value(5));

    // A restart with another timing replaces the kept array.
    display->NXService::setProperty("IODisplayEDID", Value(Data(edid(0x69, 0x58, 0x01, 0x56, 0x50, 0x00, 0x40))));
    ASSERT_TRUE(display->start(connection));
    const auto kept = display->scaleResolutions();
    ASSERT_TRUE(kept);
    const auto* data = (*kept)[0].data();
    ASSERT_TRUE(data);
    EXPECT_EQ(std::vector<uint8_t>(data->begin(), data->begin() + 8), (std::vector<uint8_t>{0, 0, 0x05, 0x56, 0, 0, 0x04, 0x00}));
    display->free();
    EXPECT_FALSE(display->scaleResolutions());
}

TEST_F(NexelViewDisplayTest, WithoutTheHiDPIBitOnlyTheFlags) {
    auto display = std::make_shared<NexelViewDisplay>();
    display->NXService::setProperty("IODisplayEDID", Value(Data(edid(0x69, 0x58, 0x00))));
    ASSERT_TRUE(display->start(connection));
    const Dictionary flagsOnly{{"IOGFlags", Value(uint32_t(6))}};
    EXPECT_EQ(attributes(*display), flagsOnly);
    ASSERT_TRUE(display->setProperty("IODisplayAttributes", Value(Dictionary{})));
    EXPECT_EQ(attributes(*display), flagsOnly);
}

TEST_F(NexelViewDisplayTest, StartRefusesAMissingOrShortEDID) {
    for (const std::optional<Value>& edidValue :
         {std::optional<Value>{}, std::optional<Value>(Value(Data(127, 0x69))), std::optional<Value>(Value("not data"))}) {
        auto display = std::make_shared<NexelViewDisplay>();
        if (edidValue) display->NXService::setProperty("IODisplayEDID", *edidValue);
        EXPECT_FALSE(display->start(connection));
        EXPECT_FALSE(display->getProperty("IODisplayAttributes"));
    }
    EXPECT_FALSE(NexelViewHiDPIEntry(std::vector<uint8_t>(127)));
    EXPECT_FALSE(NexelViewMatchesEDID({0, 0, 0, 0, 0, 0, 0, 0, 0x69, 0x58}));
}

TEST_F(NexelViewDisplayTest, MarkerNamesItself) {
    auto marker = std::make_shared<NexelViewDisplayDriver>();
    EXPECT_TRUE(marker->start(nullptr));
    EXPECT_EQ(marker->name(), "NexelViewDriver");
}

}  // namespace
