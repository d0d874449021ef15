// Dictionary differences: nested dictionaries, keys on one side, equal inputs, and the text of a
// differing pair.
#include <Analytics/NSDictionary+Analytics.h>

#include <gtest/gtest.h>

using Platform::Plist::Array;
using Platform::Plist::Dictionary;
using Platform::Plist::Value;

TEST(DictionaryByDiffing, Table) {
    struct Case {
        const char* name;
        Dictionary dict1, dict2;
        std::optional<Dictionary> expected;
    };
    const Case cases[] = {
        {"equal", {{"a", 1}, {"b", "x"}}, {{"a", 1}, {"b", "x"}}, std::nullopt},
        {"both empty", {}, {}, std::nullopt},
        {"one-sided keys skipped", {{"a", 1}, {"only1", 2}}, {{"a", 1}, {"only2", 3}}, std::nullopt},
        {"differing strings", {{"s", "left"}}, {{"s", "right"}}, Dictionary{{"s", "dict1: left != dict2: right"}}},
        {"differing numbers and kinds",
         {{"n", 1}, {"k", "1"}, {"same", 2.0}},
         {{"n", 2.5}, {"k", 1}, {"same", 2}},
         Dictionary{{"n", "dict1: 1 != dict2: 2.5"}, {"k", "dict1: 1 != dict2: 1"}}},
        {"nested difference",
         {{"outer", Dictionary{{"inner", 1}, {"same", "s"}}}},
         {{"outer", Dictionary{{"inner", 2}, {"same", "s"}}}},
         Dictionary{{"outer", Dictionary{{"inner", "dict1: 1 != dict2: 2"}}}}},
        {"nested equal leaves no key", {{"outer", Dictionary{{"a", 1}}}, {"x", 1}},
         {{"outer", Dictionary{{"a", 1}}}, {"x", 2}}, Dictionary{{"x", "dict1: 1 != dict2: 2"}}},
        {"dictionary against array",
         {{"v", Dictionary{{"a", 1}}}},
         {{"v", Array{Value(1)}}},
         Dictionary{{"v", "dict1: {\n    a = 1;\n} != dict2: (\n    1\n)"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = dictionaryByDiffingWith(c.dict1, c.dict2);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(Value(*got), Value(*c.expected)) << Value(*got).description();
        }
    }
}

TEST(AttributesWithAnd, SecondWinsAbsentAddsNothing) {
    const Dictionary one{{"a", 1}, {"b", "one"}};
    const Dictionary two{{"b", "two"}, {"c", true}};
    EXPECT_EQ(Value(attributesWithAnd(one, two)), Value(Dictionary{{"a", 1}, {"b", "two"}, {"c", true}}));
    EXPECT_EQ(Value(attributesWithAnd(std::nullopt, two)), Value(two));
    EXPECT_EQ(Value(attributesWithAnd(one, std::nullopt)), Value(one));
    EXPECT_TRUE(attributesWithAnd(std::nullopt, std::nullopt).empty());
}
