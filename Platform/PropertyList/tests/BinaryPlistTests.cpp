#include "PlistTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Platform::Plist;
using PlistTest::identical;

namespace {

using Bytes = std::vector<uint8_t>;

// A bplist00 file from raw object encodings; references one byte wide, offsets as wide as
// needed, unless a case overrides the trailer.
struct Layout {
    Layout() = default;
    Layout(std::vector<Bytes> o) : objects(std::move(o)) {}
    std::vector<Bytes> objects;
    uint64_t top = 0;
    uint8_t offsetSize = 0;  // 0: as wide as needed
    uint8_t refSize = 1;
    std::optional<uint64_t> numObjects;
    std::optional<uint64_t> tableOffset;
    std::optional<uint8_t> firstOffset;
};

Bytes build(const Layout& l) {
    Bytes out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<size_t> offsets;
    for (const auto& o : l.objects) {
        offsets.push_back(out.size());
        out.insert(out.end(), o.begin(), o.end());
    }
    if (l.firstOffset && !offsets.empty()) offsets[0] = *l.firstOffset;
    const uint64_t table = out.size();
    const uint8_t width = l.offsetSize ? l.offsetSize : table < 256 ? 1 : 2;
    for (uint64_t off : offsets) {
        for (int i = width - 1; i >= 0; --i) out.push_back(i < 8 ? uint8_t(off >> (8 * i)) : 0);
    }
    Bytes trailer(32, 0);
    trailer[6] = width;
    trailer[7] = l.refSize;
    auto put = [&](size_t at, uint64_t v) {
        for (int i = 7; i >= 0; --i, v >>= 8) trailer[at + size_t(i)] = uint8_t(v);
    };
    put(8, l.numObjects.value_or(l.objects.size()));
    put(16, l.top);
    put(24, l.tableOffset.value_or(table));
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

Layout chain(size_t levels) {
    // Each array holds the next; the last is empty.
    Layout l;
    for (size_t i = 0; i + 1 < levels; ++i) l.objects.push_back({0xA1, uint8_t(i + 1)});
    l.objects.push_back({0xA0});
    return l;
}

}  // namespace

TEST(BinaryPlist, WritesOneEntryDictionaryExactly) {
    // Header; dict of 1 (key ref 1, value ref 2); "a"; int 1; offsets 8, 11, 13; trailer with
    // 1-byte offsets and refs, 3 objects, top 0, table at 15.
    const Bytes expected = {
        'b', 'p', 'l', 'i', 's', 't', '0', '0',
        0xD1, 0x01, 0x02,
        0x51, 'a',
        0x10, 0x01,
        0x08, 0x0B, 0x0D,
        0, 0, 0, 0, 0, 0, 1, 1,
        0, 0, 0, 0, 0, 0, 0, 3,
        0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 15,
    };
    auto bytes = writeBinary(Value(Dictionary{{"a", 1}}));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, expected);
    auto back = readBinary(expected);
    ASSERT_TRUE(back);
    EXPECT_TRUE(identical(*back, Value(Dictionary{{"a", 1}})));
}

TEST(BinaryPlist, EncodesScalarsWithExpectedMarkers) {
    struct Case {
        Value v;
        Bytes object;
    } cases[] = {
        {Value(false), {0x08}},
        {Value(true), {0x09}},
        {Value(255), {0x10, 0xFF}},
        {Value(256), {0x11, 0x01, 0x00}},
        {Value(int64_t(-1)), {0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {Value(UINT64_MAX), {0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {Value(1.0f), {0x22, 0x3F, 0x80, 0x00, 0x00}},
        {Value(1.0), {0x23, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {Value::date(1.0), {0x33, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {Value("\xc3\xa9"), {0x61, 0x00, 0xE9}},
        {Value(Data{7}), {0x41, 0x07}},
        {Value(std::string(15, 'z')), [] {
             Bytes b{0x5F, 0x10, 15};
             b.insert(b.end(), 15, 'z');
             return b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v.description());
        auto bytes = writeBinary(c.v);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(*bytes, build(Layout{{c.object}}));
    }
}

TEST(BinaryPlist, RoundTripsEveryTypeAndExtreme) {
    const Array values = {
        true, false, 0, 1, -1, 255, 256, 65535, 65536, int64_t(4294967295), int64_t(4294967296),
        INT64_MIN, INT64_MAX, UINT64_MAX, uint64_t(INT64_MAX) + 1,
        1.5f, 0.1f, 1.0f, 1.0, 0.1, -0.0, std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::denorm_min(), std::numeric_limits<float>::max(),
        "", "ascii", "gr\xc3\xbc\xc3\x9f", "\xf0\x9f\x98\x80 pair", std::string(70000, 'q'),
        Data{}, Data(300, 0xAB),
        Value::date(0), Value::date(-978307200.0), Value::date(123.456), Value::date(-1e9),
        Array{}, Dictionary{},
        Array{Array{Array{1}}, Dictionary{{"x", Array{"y"}}}},
        Dictionary{{"", 1}, {"\xe2\x82\xac", "euro"}, {"same", "same"}},
    };
    for (const auto& v : values) {
        auto bytes = writeBinary(v);
        ASSERT_TRUE(bytes) << v.description();
        auto back = readBinary(*bytes);
        ASSERT_TRUE(back) << v.description();
        EXPECT_TRUE(identical(*back, v)) << v.description() << " came back as " << back->description();
    }
    // Many objects and a large file need wider references and offsets.
    Array big(70000, Value("shared"));
    for (size_t i = 0; i < big.size(); i += 7) big[i] = Value(int64_t(i));
    auto bytes = writeBinary(Value(big));
    ASSERT_TRUE(bytes);
    auto back = readBinary(*bytes);
    ASSERT_TRUE(back);
    EXPECT_TRUE(identical(*back, Value(big)));
    auto nanBytes = writeBinary(Value(std::numeric_limits<double>::quiet_NaN()));
    ASSERT_TRUE(nanBytes);
    auto nan = readBinary(*nanBytes);
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan->doubleValue()));
}

TEST(BinaryPlist, InteroperatesWithLibplist) {
    const Value sample = PlistTest::interopSample();
    auto ours = writeBinary(sample);
    ASSERT_TRUE(ours);
    EXPECT_EQ(PlistTest::libReadBinary(*ours), sample);
    auto theirs = readBinary(PlistTest::libBinary(sample));
    ASSERT_TRUE(theirs);
    EXPECT_EQ(*theirs, sample);
}

TEST(BinaryPlist, ReadsEveryOffsetAndReferenceWidthFromOneToEight) {
    for (uint8_t width = 1; width <= 8; ++width) {
        // An array of a string and an integer, its references `width` bytes wide.
        Bytes array{0xA2};
        for (uint8_t ref : {1, 2}) {
            array.insert(array.end(), width - 1, 0);
            array.push_back(ref);
        }
        Layout l{{array, {0x51, 'a'}, {0x10, 5}}};
        l.offsetSize = width;
        l.refSize = width;
        std::string error;
        auto v = readBinary(build(l), &error);
        ASSERT_TRUE(v) << int(width) << ": " << error;
        EXPECT_EQ(*v, Value(Array{"a", 5})) << int(width);
    }
}

TEST(BinaryPlist, ReadsLibplistFilesWithThreeByteOffsets) {
    // libplist writes 3-byte offsets for files of 64 KiB and more.
    const Value sample(Dictionary{{"long", std::string(70000, 'q')}, {"after", Array{1, "two"}}});
    const Bytes bytes = PlistTest::libBinary(sample);
    ASSERT_GT(bytes.size(), 70000u);
    EXPECT_EQ(bytes[bytes.size() - 32 + 6], 3) << "offset width";
    std::string error;
    auto v = readBinary(bytes, &error);
    ASSERT_TRUE(v) << error;
    EXPECT_TRUE(PlistTest::identical(*v, sample));
}

TEST(BinaryPlist, UIDsAreAValueKindOfTheirOwn) {
    // Marker 0x8N with N+1 big-endian bytes.
    auto uid = readBinary(build(Layout{{{0xA3, 1, 2, 3}, {0x80, 0x05}, {0x83, 0x01, 0x02, 0x03, 0x04}, {0x10, 0x05}}}));
    ASSERT_TRUE(uid);
    EXPECT_EQ(*uid, Value(Array{Value::uid(5), Value::uid(0x01020304), 5}));
    EXPECT_TRUE((*uid->array())[0].isUID());
    EXPECT_NE((*uid->array())[0], Value(5));  // a UID is no number
    EXPECT_EQ((*uid->array())[0].int64Value(), std::nullopt);

    auto written = writeBinary(Value::uid(5));
    ASSERT_TRUE(written);
    EXPECT_EQ(Bytes(written->begin() + 8, written->begin() + 10), (Bytes{0x80, 0x05}));
    for (uint64_t value : {uint64_t{0}, uint64_t{255}, uint64_t{256}, uint64_t{1} << 40, ~uint64_t{0}}) {
        const Value v(Dictionary{{"$top", Value::uid(value)}});
        auto back = readBinary(*writeBinary(v));
        ASSERT_TRUE(back) << value;
        EXPECT_TRUE(PlistTest::identical(*back, v)) << value;
        auto xml = writeXML(v);
        ASSERT_TRUE(xml) << value;
        auto fromXML = readXML(*xml);
        ASSERT_TRUE(fromXML) << *xml;
        EXPECT_TRUE(PlistTest::identical(*fromXML, v)) << *xml;
    }

    // Both ways with libplist.
    EXPECT_EQ(readBinary(PlistTest::libBinary(Value::uid(7))), Value::uid(7));
    EXPECT_EQ(PlistTest::libReadBinary(*writeBinary(Value::uid(300))), Value::uid(300));
}

TEST(BinaryPlist, SharedReferencesAreNotCycles) {
    auto v = readBinary(build(Layout{{{0xA2, 0x01, 0x01}, {0x51, 'a'}}}));
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, Value(Array{"a", "a"}));
}

TEST(BinaryPlist, RefusesMalformedInput) {
    const Bytes valid = build(Layout{{{0xD1, 0x01, 0x02}, {0x51, 'a'}, {0x10, 0x01}}});
    auto with = [](Layout l, auto edit) {
        edit(l);
        return build(l);
    };
    Layout one{{{0x10, 0x01}}};
    ReadLimits tight;
    tight.maxObjects = 1000;
    ReadLimits fewBytes;
    fewBytes.maxBytes = 10000;
    Layout laughs;  // 40 levels of arrays holding the next level twice: 2^40 values
    for (uint8_t i = 0; i < 40; ++i) laughs.objects.push_back({0xA2, uint8_t(i + 1), uint8_t(i + 1)});
    laughs.objects.push_back({0x51, 'x'});
    Layout manyRefs;  // 200 references to one 100-byte string
    manyRefs.objects.push_back({0xAF, 0x10, 200});
    manyRefs.objects[0].insert(manyRefs.objects[0].end(), 200, 0x01);
    manyRefs.objects.push_back({0x5F, 0x10, 100});
    manyRefs.objects[1].insert(manyRefs.objects[1].end(), 100, 'm');

    struct Case {
        const char* name;
        Bytes input;
        ReadLimits limits;
    } cases[] = {
        {"empty", {}, {}},
        {"header only", Bytes(valid.begin(), valid.begin() + 8), {}},
        {"wrong version", [&] { Bytes b = valid; b[7] = '1'; return b; }(), {}},
        {"truncated by one", Bytes(valid.begin(), valid.end() - 1), {}},
        {"cut in the objects", [&] { Bytes b(valid.begin(), valid.begin() + 12); b.reserve(12 + 32); b.insert(b.end(), valid.end() - 32, valid.end()); return b; }(), {}},
        {"offset width 9", with(one, [](Layout& l) { l.offsetSize = 9; }), {}},
        {"reference width 0", with(one, [](Layout& l) { l.refSize = 0; }), {}},
        {"reference width 9", with(one, [](Layout& l) { l.refSize = 9; }), {}},
        {"no objects", with(one, [](Layout& l) { l.numObjects = 0; }), {}},
        {"top out of range", with(one, [](Layout& l) { l.top = 1; }), {}},
        {"huge object count", with(one, [](Layout& l) { l.numObjects = uint64_t(1) << 62; }), {}},
        {"table past the end", with(one, [](Layout& l) { l.tableOffset = 1000; }), {}},
        {"table offset overflows", with(one, [](Layout& l) { l.tableOffset = ~uint64_t(0); }), {}},
        {"object in the header", with(one, [](Layout& l) { l.firstOffset = 2; }), {}},
        {"object in the table", with(one, [](Layout& l) { l.firstOffset = 10; }), {}},
        {"reference out of range", build(Layout{{{0xA1, 0x05}}}), {}},
        {"self cycle", build(Layout{{{0xA1, 0x00}}}), {}},
        {"indirect cycle", build(Layout{{{0xA1, 0x01}, {0xD1, 0x02, 0x00}, {0x51, 'k'}}}), {}},
        {"too deep", build(chain(200)), {}},
        {"deeper than a custom limit", build(chain(12)), ReadLimits{64u << 20, 10, 1000}},
        {"data count past the end", build(Layout{{{0x4F, 0x12, 0x7F, 0xFF, 0xFF, 0xFF}}}), {}},
        {"negative 8-byte count", build(Layout{{{0x4F, 0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}}), {}},
        {"count marker not an integer", build(Layout{{{0x4F, 0x22, 0, 0, 0, 0}}}), {}},
        {"array count past the end", build(Layout{{{0xAF, 0x12, 0x00, 0x10, 0x00, 0x00}}}), {}},
        {"dict key not a string", build(Layout{{{0xD1, 0x01, 0x01}, {0x10, 0x01}}}), {}},
        {"16-byte integer out of range", build(Layout{{{0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}}}), {}},
        {"integer width 32", build(Layout{{{0x15, 0}}}), {}},
        {"truncated integer", build(Layout{{{0x13, 0x01}}}), {}},
        {"null", build(Layout{{{0x00}}}), {}},
        {"fill", build(Layout{{{0x0F}}}), {}},
        {"uid of 9 bytes", build(Layout{{{0x88, 0, 0, 0, 0, 0, 0, 0, 0, 1}}}), {}},
        {"truncated uid", build(Layout{{{0x83, 0x01}}}), {}},
        {"unknown marker", build(Layout{{{0x70}}}), {}},
        {"real of width 2", build(Layout{{{0x21, 0, 0}}}), {}},
        {"truncated date", build(Layout{{{0x33, 0, 0}}}), {}},
        {"ascii string not UTF-8", build(Layout{{{0x52, 0xC3, 0x28}}}), {}},
        {"truncated string", build(Layout{{{0x55, 'a'}}}), {}},
        {"truncated UTF-16 string", build(Layout{{{0x62, 0x00, 'a', 0x00}}}), {}},
        {"exponential sharing", build(laughs), tight},
        {"repeated string over the byte limit", build(manyRefs), fewBytes},
        {"input over the byte limit", valid, ReadLimits{20, 128, 1000}},
    };
    for (const auto& c : cases) {
        std::string error;
        auto v = readBinary(c.input, &error, c.limits);
        EXPECT_FALSE(v) << c.name << " gave " << v->description();
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(BinaryPlist, WriterRefusesWhatItCannotEncode) {
    std::string error;
    EXPECT_FALSE(writeBinary(Value(std::string("\xff\xfe")), &error));
    EXPECT_FALSE(error.empty());
    Value deep(Array{});
    for (int i = 0; i < 600; ++i) deep = Value(Array{deep});
    error.clear();
    EXPECT_FALSE(writeBinary(deep, &error));
    EXPECT_FALSE(error.empty());
}

TEST(BinaryPlist, NamesWhyStructuralInputIsRefused) {
    Layout laughs;
    for (uint8_t i = 0; i < 30; ++i) laughs.objects.push_back({0xA2, uint8_t(i + 1), uint8_t(i + 1)});
    laughs.objects.push_back({0xA0});
    struct Case {
        Bytes input;
        std::string reason;
    } cases[] = {
        {build(Layout{{{0xA1, 0x01}, {0xA1, 0x00}}}), "cyclic"},
        {build(chain(200)), "nesting"},
        {build(laughs), "objects"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(readBinary(c.input, &error, ReadLimits{64u << 20, 128, 10000}));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}
