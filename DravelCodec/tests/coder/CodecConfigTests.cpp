#include <DravelCodec/CodecConfig.h>
#include <DravelCodec/QVQTables.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "CoderTestSupport.h"

using Codec::CodecConfig;

namespace {

// A JSON array of n entries of value, the first replaced by the text `first` when one is given.
// Appended piece by piece: chained temporaries trip g++'s overlap warning at -O3.
std::string tableOf(int n, int value, const std::string& first) {
    const std::string entry = std::to_string(value);
    std::string s = "[";
    for (int i = 0; i < n; ++i) {
        if (i) s += ',';
        s += i == 0 && !first.empty() ? first : entry;
    }
    s += ']';
    return s;
}

std::string table(int n, int value = 3) { return tableOf(n, value, ""); }

// A 64-entry table whose first entry is the given text.
std::string tableStartingWith(const std::string& first, int value = 3) { return tableOf(64, value, first); }

std::string pairs(int n, const std::string& luma = table(64), const std::string& chroma = table(64, 5)) {
    std::string s = "{\"qtables\":[";
    for (int i = 0; i < n; ++i) s += std::string(i ? "," : "") + "{\"luma\":" + luma + ",\"chroma\":" + chroma + "}";
    return s + "]}";
}

std::string writeTemp(const std::string& text) {
    const auto path = std::filesystem::temp_directory_path() / ("codec-config-" + std::to_string(::getpid()) + ".json");
    std::ofstream(path) << text;
    return path.string();
}

}  // namespace

TEST(CodecConfig, ShippedFileLoadsFinestSlotLast) {
    std::string error;
    auto config = CodecConfig::fromPath(CoderTest::shippedTablesPath().c_str(), &error);
    ASSERT_TRUE(config) << error;
    const uint64_t n = config->numberOfQTables();
    ASSERT_GE(n, 7u);
    ASSERT_LE(n, 15u);
    // Slots rise in quality: the quality states pick slot 6 for "High" and slot 1 for heavy quantising.
    int64_t previous = INT64_MAX;
    for (uint64_t i = 0; i < n; ++i) {
        int16_t luma[64], chroma[64];
        ASSERT_TRUE(config->getLumaQTable(i, luma));
        ASSERT_TRUE(config->getChromaQTable(i, chroma));
        int64_t sum = 0;
        for (int k = 0; k < 64; ++k) sum += luma[k] + chroma[k];
        EXPECT_LT(sum, previous) << "slot " << i;
        EXPECT_GE(luma[0], 2) << "DC steps of 1 could leave the codable DC range";
        EXPECT_GE(chroma[0], 2);
        previous = sum;
    }
}

TEST(CodecConfig, InitFillsSlotsAndUnfilledValue) {
    auto config = CodecConfig::fromText(pairs(7, tableStartingWith("8", 4)));
    ASSERT_TRUE(config);
    ASSERT_TRUE(QVInitQTables(*config));
    const QVQTableSet& t = QVQTables();
    EXPECT_EQ(t.filled, 7u);
    EXPECT_EQ(t.inverseLuma[6][0], 8);
    EXPECT_EQ(t.inverseLuma[6][63], 4);
    EXPECT_EQ(t.inverseChroma[0][10], 5);
    EXPECT_EQ(t.forwardLuma[6][0], 1.0f / 64.0f);
    EXPECT_EQ(t.forwardChroma[3][5], 1.0f / 40.0f);
    for (uint32_t slot = 7; slot < QVQTableSlotCount; ++slot) {
        EXPECT_EQ(t.inverseLuma[slot][17], 32767);
        EXPECT_EQ(t.inverseChroma[slot][0], 32767);
        EXPECT_EQ(t.forwardLuma[slot][63], 32767.0f);
        EXPECT_EQ(t.forwardChroma[slot][1], 32767.0f);
    }
    // No pairs at all: every slot holds the unfilled value.
    auto empty = CodecConfig::fromText(R"({"qtables":[]})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->numberOfQTables(), 0u);
    ASSERT_TRUE(QVInitQTables(*empty));
    EXPECT_EQ(QVQTables().filled, 0u);
    EXPECT_EQ(QVQTables().inverseLuma[0][0], 32767);
    CoderTest::loadShippedTables();
}

TEST(CodecConfig, InitRefusesUnreadablePairAndKeepsSlots) {
    CoderTest::loadShippedTables();
    const QVQTableSet before = QVQTables();
    for (const std::string& text : {pairs(7, table(64, 0)), pairs(7, table(63)), pairs(7, "[\"x\"]"),
                                    std::string(R"({"qtables":[{"luma":[1]}]})"), std::string(R"({"qtables":[7]})")}) {
        testing::internal::CaptureStdout();
        auto config = CodecConfig::fromText(text);
        ASSERT_TRUE(config) << text;
        std::string error;
        EXPECT_FALSE(QVInitQTables(*config, &error)) << text;
        EXPECT_FALSE(error.empty());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::memcmp(&before, &QVQTables(), sizeof before), 0) << text;
    }
}

TEST(CodecConfig, FromPathRefusesBadFiles) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"not json", "{\"qtables\": ["},
        {"empty", ""},
        {"no qtables", R"({"tables":[]})"},
        {"qtables not an array", R"({"qtables":{}})"},
        {"six pairs", pairs(6)},
        {"sixteen pairs", pairs(16)},
        {"63 entries", pairs(7, table(63))},
        {"65 entries", pairs(7, table(65))},
        {"step 0", pairs(7, table(64, 0))},
        {"step 32768", pairs(7, table(64, 32768))},
        {"negative step", pairs(7, table(64, -4))},
        {"fractional step", pairs(7, tableStartingWith("2.5"))},
        {"string entry", pairs(7, tableStartingWith("\"2\""))},
        {"missing chroma", R"({"qtables":[{"luma":)" + table(64) + "}]}"},
        {"pair not an object", R"({"qtables":[1,2,3,4,5,6,7]})"},
    };
    for (const Case& c : cases) {
        const std::string path = writeTemp(c.text);
        std::string error;
        EXPECT_FALSE(CodecConfig::fromPath(path.c_str(), &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        std::remove(path.c_str());
    }
    std::string error;
    EXPECT_FALSE(CodecConfig::fromPath("/nonexistent/qtables.json", &error));
    EXPECT_NE(error.find("/nonexistent/qtables.json"), std::string::npos);
    EXPECT_FALSE(CodecConfig::fromPath(nullptr, &error));
    const std::string good = writeTemp(pairs(7));
    EXPECT_TRUE(CodecConfig::fromPath(good.c_str(), &error)) << error;
    std::remove(good.c_str());
    // Up to 1 MiB is read whole (trailing white space pads it out); a byte more is refused.
    for (const size_t size : {size_t{1} << 20, (size_t{1} << 20) + 1}) {
        std::string text = pairs(7);
        text.resize(size, ' ');
        const std::string padded = writeTemp(text);
        error.clear();
        const bool loaded = CodecConfig::fromPath(padded.c_str(), &error).has_value();
        EXPECT_EQ(loaded, size == (size_t{1} << 20)) << size << " " << error;
        if (!loaded) {
            EXPECT_NE(error.find("larger than 1 MiB"), std::string::npos) << error;
        }
        std::remove(padded.c_str());
    }
}

TEST(CodecConfig, WrongSizeTablePrintsAssertion) {
    const std::string assertion = "Assertion failure: table.size() == NCoef in getQTable on line src/Shared/CodecConfig:43.";
    struct Case {
        std::string tableText;
        bool loads;
        int16_t first, last;
    };
    const Case cases[] = {
        {table(65, 9), true, 9, 9},
        {table(63, 9), false, 0, 0},
        {"[]", false, 0, 0},
        {"{}", false, 0, 0},
    };
    for (const Case& c : cases) {
        auto config = CodecConfig::fromText(pairs(1, c.tableText));
        ASSERT_TRUE(config);
        int16_t out[64] = {};
        testing::internal::CaptureStdout();
        EXPECT_EQ(config->getLumaQTable(0, out), c.loads) << c.tableText;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), assertion) << c.tableText;
        EXPECT_EQ(out[0], c.first);
        EXPECT_EQ(out[63], c.last);
    }
    auto config = CodecConfig::fromText(pairs(1));
    int16_t out[64];
    testing::internal::CaptureStdout();
    EXPECT_TRUE(config->getChromaQTable(0, out));
    EXPECT_FALSE(config->getChromaQTable(1, out));  // missing pair
    EXPECT_EQ(testing::internal::GetCapturedStdout(), assertion);
}

TEST(CodecConfig, EntriesConvertToSixteenBits) {
    std::string text = "[2.9,true,false,70000,-3";
    for (int i = 5; i < 64; ++i) text += ",1";
    auto config = CodecConfig::fromText(pairs(1, text + "]"));
    ASSERT_TRUE(config);
    int16_t out[64];
    ASSERT_TRUE(config->getLumaQTable(0, out));
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], int16_t(70000 - 65536));
    EXPECT_EQ(out[4], -3);
}

TEST(CodecConfig, NumberOfQTablesBySize) {
    const std::pair<const char*, uint64_t> cases[] = {
        {R"({"qtables":[]})", 0}, {R"({"other":1})", 0},       {R"({"qtables":null})", 0},
        {R"({"qtables":[{},{}]})", 2}, {R"({"qtables":{"a":1}})", 1}, {R"({"qtables":5})", 1}, {"[1,2]", 0},
    };
    for (const auto& [text, n] : cases) {
        auto config = CodecConfig::fromText(text);
        ASSERT_TRUE(config) << text;
        EXPECT_EQ(config->numberOfQTables(), n) << text;
    }
    std::string error;
    EXPECT_FALSE(CodecConfig::fromText("{", &error));
    EXPECT_FALSE(error.empty());
}

TEST(CodecConfig, ToStringIsCompactSortedAndKeepsOtherKeys) {
    auto config = CodecConfig::fromText(
        "{ \"zeta\": \"caf\xC3\xA9\",\n \"qtables\": [ { \"luma\": [1, 2], \"chroma\": [3] } ], \"alpha\": 1.5 }");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->toString(), "{\"alpha\":1.5,\"qtables\":[{\"chroma\":[3],\"luma\":[1,2]}],\"zeta\":\"caf\xC3\xA9\"}");
    // Reading tables does not change what is sent.
    int16_t out[64];
    testing::internal::CaptureStdout();
    config->getLumaQTable(3, out);
    config->numberOfQTables();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(config->toString(), "{\"alpha\":1.5,\"qtables\":[{\"chroma\":[3],\"luma\":[1,2]}],\"zeta\":\"caf\xC3\xA9\"}");
}

TEST(CodecConfig, NestingDeeperThan128LevelsIsRefused) {
    const auto nested = [](size_t levels, const char* open, const char* close, const char* inner) {
        std::string text;
        for (size_t i = 0; i < levels; ++i) text += open;
        text += inner;
        for (size_t i = 0; i < levels; ++i) text += close;
        return text;
    };
    const struct {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"128 arrays", nested(128, "[", "]", "1"), true},
        {"129 arrays", nested(129, "[", "]", "1"), false},
        {"129 objects", nested(129, "{\"a\":", "}", "1"), false},
        {"pairs beside 127 nested levels", R"({"qtables":[],"deep":)" + nested(127, "[", "]", "") + "}", true},
        {"brackets in strings do not nest", "[\"" + std::string(500, '[') + "\\\"\"]", true},
        // Within the file size limit but far too deep to print or compare recursively.
        {"200,000 arrays", nested(200000, "[", "]", ""), false},
    };
    for (const auto& c : cases) {
        std::string error;
        auto config = CodecConfig::fromText(c.text, &error);
        EXPECT_EQ(config.has_value(), c.accepted) << c.name << ": " << error;
        if (config) {
            EXPECT_FALSE(config->toString().empty()) << c.name;
        } else {
            EXPECT_NE(error.find("deeper than 128"), std::string::npos) << c.name;
        }
    }
    // The same refusal through a file, before any table is read.
    const std::string path = writeTemp(nested(200000, "[", "]", ""));
    std::string error;
    EXPECT_FALSE(CodecConfig::fromPath(path.c_str(), &error));
    EXPECT_NE(error.find("deeper than 128"), std::string::npos) << error;
    std::remove(path.c_str());
}
