// The tablet's video-channel messages: every accepted form, and a table of malformed ones that
// must be refused before anything acts on them.
#include <Codec/QVVideoServiceMessage.h>

#include <CorvexFoundation/QVCompress.h>
#include <Platform/PropertyList/PlistValue.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using Kind = QVVideoServiceRequest::Kind;
using Platform::Plist::Dictionary;
using Platform::Plist::Value;

std::vector<uint8_t> payload(const Value& value) {
    auto binary = Platform::Plist::writeBinary(value);
    EXPECT_TRUE(binary.has_value());
    return QVCompress(*binary);
}

TEST(VideoServiceMessage, AcceptedMessages) {
    auto init = QVVideoServiceParseMessage(
        0, payload(Dictionary{{"size", Value("{1280, 800}")}, {"scale", Value(2.0)}, {"colorGamut", Value(1)}}));
    ASSERT_EQ(init.kind, Kind::clientInit) << init.refusal;
    EXPECT_EQ(init.displaySize.size.width, 1280u);
    EXPECT_EQ(init.displaySize.size.height, 800u);
    EXPECT_EQ(init.displaySize.scale, 2.0f);
    EXPECT_EQ(init.colorGamut, 1);

    // Fractional points are truncated only after they were checked; the gamut is optional.
    auto resize = QVVideoServiceParseMessage(3, payload(Dictionary{{"size", Value("{1024.9, 1.5}")}, {"scale", Value(4)}}));
    ASSERT_EQ(resize.kind, Kind::clientResize) << resize.refusal;
    EXPECT_EQ(resize.displaySize.size.width, 1024u);
    EXPECT_EQ(resize.displaySize.size.height, 1u);
    EXPECT_EQ(resize.displaySize.scale, 4.0f);

    // The start message is its type alone, whatever it carries.
    EXPECT_EQ(QVVideoServiceParseMessage(2, std::vector<uint8_t>{0xde, 0xad}).kind, Kind::start);

    for (int mode = 0; mode <= 3; ++mode) {
        auto r = QVVideoServiceParseMessage(4, payload(Dictionary{{"computeMode", Value(mode)}}));
        ASSERT_EQ(r.kind, Kind::setComputeMode) << r.refusal;
        EXPECT_EQ(r.value, mode);
    }
    auto engine = QVVideoServiceParseMessage(5, payload(Dictionary{{"engineVersion", Value(2.0)}}));
    ASSERT_EQ(engine.kind, Kind::setEngineVersion) << engine.refusal;
    EXPECT_EQ(engine.value, 2);

    // The handshake is the Mac's own message, and types above 5 mean nothing here.
    for (uint8_t type : {1, 6, 9, 255}) EXPECT_EQ(QVVideoServiceParseMessage(type, payload(Dictionary{})).kind, Kind::ignore);
}

TEST(VideoServiceMessage, MalformedInputIsRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto sizeScale = [](Value size, Value scale) { return payload(Dictionary{{"size", size}, {"scale", scale}}); };
    const struct {
        const char* what;
        uint8_t type;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", 0, {}},
        {"garbage", 0, {0x01, 0x02, 0x03, 0xff, 0x00, 0x41}},
        {"uncompressed plist", 0, *Platform::Plist::writeBinary(Value(Dictionary{{"scale", Value(1.0)}}))},
        {"array", 0, payload(Platform::Plist::Array{Value("{1, 1}"), Value(1.0)})},
        {"string", 3, payload(Value("{1280, 800}"))},
        {"number", 4, payload(Value(2))},
        {"missing size", 0, payload(Dictionary{{"scale", Value(2.0)}})},
        {"missing scale", 3, payload(Dictionary{{"size", Value("{1280, 800}")}})},
        {"size not a string", 0, sizeScale(Value(1280), Value(2.0))},
        {"size unparsable", 0, sizeScale(Value("wide"), Value(2.0))},
        {"size NaN", 0, sizeScale(Value("{nan, 800}"), Value(2.0))},
        {"size infinite", 3, sizeScale(Value("{1280, inf}"), Value(2.0))},
        {"size negative", 0, sizeScale(Value("{-1280, 800}"), Value(2.0))},
        {"size zero", 0, sizeScale(Value("{0, 0}"), Value(2.0))},
        {"size under a point", 3, sizeScale(Value("{0.5, 800}"), Value(2.0))},
        {"size huge", 0, sizeScale(Value("{16385, 800}"), Value(2.0))},
        {"size beyond u64", 3, sizeScale(Value("{1e30, 1e30}"), Value(2.0))},
        {"scale 0", 0, sizeScale(Value("{1280, 800}"), Value(0.0))},
        {"scale negative", 0, sizeScale(Value("{1280, 800}"), Value(-2.0))},
        {"scale 1e9", 3, sizeScale(Value("{1280, 800}"), Value(1e9))},
        {"scale below single precision", 0, sizeScale(Value("{1280, 800}"), Value(1e-50))},
        {"scale NaN", 0, sizeScale(Value("{1280, 800}"), Value(nan))},
        {"scale infinite", 0, sizeScale(Value("{1280, 800}"), Value(inf))},
        {"scale a string", 0, sizeScale(Value("{1280, 800}"), Value("2"))},
        {"scale a Boolean", 3, sizeScale(Value("{1280, 800}"), Value(true))},
        {"computeMode missing", 4, payload(Dictionary{})},
        {"computeMode -1", 4, payload(Dictionary{{"computeMode", Value(-1)}})},
        {"computeMode 4", 4, payload(Dictionary{{"computeMode", Value(4)}})},
        {"computeMode a string", 4, payload(Dictionary{{"computeMode", Value("2")}})},
        {"computeMode 2^32 + 1", 4, payload(Dictionary{{"computeMode", Value(int64_t(1) << 32 | 1)}})},
        {"computeMode 1.5", 4, payload(Dictionary{{"computeMode", Value(1.5)}})},
        {"computeMode NaN", 4, payload(Dictionary{{"computeMode", Value(nan)}})},
        {"computeMode a Boolean", 4, payload(Dictionary{{"computeMode", Value(true)}})},
        {"engineVersion missing", 5, payload(Dictionary{{"computeMode", Value(1)}})},
        {"engineVersion 3", 5, payload(Dictionary{{"engineVersion", Value(3)}})},
        {"engineVersion -1", 5, payload(Dictionary{{"engineVersion", Value(-1)}})},
        {"engineVersion garbage", 5, {0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto request = QVVideoServiceParseMessage(c.type, c.bytes);
        EXPECT_EQ(request.kind, Kind::refuse);
        EXPECT_EQ(request.type, c.type);
        EXPECT_FALSE(request.refusal.empty());
    }
}

}  // namespace
