#include <Platform/PropertyList/PlistValue.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Platform::Plist;

TEST(PlistValue, DefaultIsEmptyDictionaryAndFindLooksUpKeys) {
    Value v;
    ASSERT_TRUE(v.isDictionary());
    EXPECT_TRUE(v.dictionary()->empty());
    (*v.dictionary())["k"] = Value("x");
    ASSERT_NE(v.find("k"), nullptr);
    EXPECT_EQ(*v.find("k")->string(), "x");
    EXPECT_EQ(v.find("missing"), nullptr);
    EXPECT_EQ(Value(Array{}).find("k"), nullptr);
}

TEST(PlistValue, ConstructorsPickTypeAndKeepWidthAndSignedness) {
    EXPECT_EQ(Value(true).type(), Type::Boolean);
    EXPECT_EQ(Value(1).type(), Type::Integer);
    EXPECT_EQ(Value(uint8_t(1)).type(), Type::Integer);
    EXPECT_EQ(Value("s").type(), Type::String);
    EXPECT_EQ(Value(Data{1}).type(), Type::Data);
    EXPECT_EQ(Value::date(0).type(), Type::Date);
    EXPECT_EQ(Value(Array{}).type(), Type::Array);
    EXPECT_TRUE(Value(1.5f).isSinglePrecision());
    EXPECT_FALSE(Value(1.5).isSinglePrecision());
    EXPECT_TRUE(Value(uint64_t(1)).isUnsignedInteger());
    EXPECT_FALSE(Value(int64_t(1)).isUnsignedInteger());
}

TEST(PlistValue, EqualityComparesNumbersNumerically) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Value a, b;
        bool equal;
    } cases[] = {
        {Value(1), Value(1.0), true},
        {Value(1), Value(1.0f), true},
        {Value(uint64_t(5)), Value(int64_t(5)), true},
        {Value(int64_t(-1)), Value(UINT64_MAX), false},
        {Value(INT64_MAX), Value(9223372036854775808.0), false},  // no rounding through double
        {Value(UINT64_MAX), Value(18446744073709551615.0), false},
        {Value(1.5f), Value(1.5), true},
        {Value(0.1f), Value(0.1), false},
        {Value(nan), Value(nan), true},
        {Value(true), Value(1), false},
        {Value(true), Value(true), true},
        {Value(false), Value(true), false},
        {Value::date(1), Value(1.0), false},
        {Value::date(1), Value::date(1), true},
        {Value::date(nan), Value::date(nan), true},
        {Value("a"), Value("a"), true},
        {Value("a"), Value(Data{'a'}), false},
        {Value(Array{1, "x"}), Value(Array{1.0, "x"}), true},
        {Value(Array{1, "x"}), Value(Array{1}), false},
        {Value(Dictionary{{"k", 2}}), Value(Dictionary{{"k", 2.0}}), true},
        {Value(Dictionary{{"k", 2}}), Value(Dictionary{{"j", 2}}), false},
        {Value(Dictionary{}), Value(Array{}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.description() << " vs " << c.b.description();
        EXPECT_EQ(c.b == c.a, c.equal) << c.b.description() << " vs " << c.a.description();
    }
}

TEST(PlistValue, NumberConversions) {
    struct Case {
        Value v;
        std::optional<bool> b;
        std::optional<int64_t> i;
        std::optional<uint64_t> u;
        std::optional<double> d;
    } cases[] = {
        {Value(true), true, 1, 1, 1.0},
        {Value(2), true, 2, 2, 2.0},
        {Value(0), false, 0, 0, 0.0},
        {Value(-3), true, -3, std::nullopt, -3.0},
        {Value(UINT64_MAX), true, std::nullopt, UINT64_MAX, 18446744073709551616.0},
        {Value(INT64_MIN), true, INT64_MIN, std::nullopt, -9223372036854775808.0},
        {Value(-2.7), true, -2, std::nullopt, -2.7},
        {Value(1e30), true, std::nullopt, std::nullopt, 1e30},
        {Value(std::numeric_limits<double>::infinity()), true, std::nullopt, std::nullopt,
         std::numeric_limits<double>::infinity()},
        {Value("1"), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {Value::date(5), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v.description());
        EXPECT_EQ(c.v.boolValue(), c.b);
        EXPECT_EQ(c.v.int64Value(), c.i);
        EXPECT_EQ(c.v.uint64Value(), c.u);
        EXPECT_EQ(c.v.doubleValue(), c.d);
    }
    const Value nan(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(nan.int64Value(), std::nullopt);
    EXPECT_EQ(nan.uint64Value(), std::nullopt);
    EXPECT_EQ(Value::date(5).dateValue(), 5.0);
    EXPECT_EQ(Value(5).dateValue(), std::nullopt);
}

TEST(PlistValue, DescriptionIsOldStyleText) {
    Value v(Dictionary{
        {"name", "two words"},
        {"list", Array{1, 2.5, true, Data{0xde, 0xad, 0xbe, 0xef, 0x01}}},
        {"empty", Array{}},
        {"when", Value::date(0)},
    });
    EXPECT_EQ(v.description(),
              "{\n"
              "    empty = ();\n"
              "    list = (\n"
              "        1,\n"
              "        2.5,\n"
              "        1,\n"
              "        <deadbeef 01>\n"
              "    );\n"
              "    name = \"two words\";\n"
              "    when = \"2001-01-01 00:00:00 +0000\";\n"
              "}");
}
