#include <CorvexFoundation/Bramble.h>

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using V = std::vector<int>;
using Runs = std::vector<V>;

std::optional<std::string> nameUnlessTwo(int v) {
    if (v == 2) return std::nullopt;
    return "n" + std::to_string(v);
}

TEST(Bramble, ArrayHelpers) {
    const V five = {1, 2, 3, 4, 5};
    EXPECT_EQ(Bramble::partition(five, 2), (Runs{{1, 2}, {3, 4}, {5}}));
    EXPECT_EQ(Bramble::partition(V{1, 2, 3, 4}, 2), (Runs{{1, 2}, {3, 4}}));
    EXPECT_EQ(Bramble::partition(five, 0), (Runs{five}));
    EXPECT_EQ(Bramble::partition(V{}, 3), Runs{});
    EXPECT_EQ(Bramble::partitionBy(V{1, 1, 2, 1}, [](int v) { return v; }), (Runs{{1, 1}, {2}, {1}}));
    EXPECT_EQ(Bramble::map(V{1, 2, 3}, nameUnlessTwo), (std::vector<std::string>{"n1", "n3"}));
    EXPECT_EQ(Bramble::filter(five, [](int v) { return v % 2; }), (V{1, 3, 5}));
    EXPECT_EQ(Bramble::reduce(five, 10, [](int a, int v) { return a + v; }), 25);
    EXPECT_EQ(Bramble::reduce(V{}, 10, [](int a, int v) { return a + v; }), 10);
    EXPECT_EQ(Bramble::sort(std::deque<int>{3, 1, 2}), (V{1, 2, 3}));
    EXPECT_EQ(Bramble::reverse(five), (V{5, 4, 3, 2, 1}));
    auto unique = Bramble::distinct(V{3, 1, 3, 2, 1});
    EXPECT_EQ(std::multiset<int>(unique.begin(), unique.end()), (std::multiset<int>{1, 2, 3}));
    const auto groups = Bramble::groupBy(five, [](int v) { return v % 2 == 0; });
    EXPECT_EQ(groups.at(false), (V{1, 3, 5}));
    EXPECT_EQ(groups.at(true), (V{2, 4}));
    EXPECT_EQ(five, (V{1, 2, 3, 4, 5}));  // the argument is left as it was
}

TEST(Bramble, PredicatesAndExtremes) {
    const auto isEven = [](int v) { return v % 2 == 0; };
    EXPECT_TRUE(Bramble::every(V{}, isEven));
    EXPECT_FALSE(Bramble::any(V{}, isEven));
    EXPECT_TRUE(Bramble::any(V{1, 2}, isEven));
    EXPECT_FALSE(Bramble::every(V{1, 2}, isEven));
    EXPECT_EQ(Bramble::max(V{}), std::nullopt);
    EXPECT_EQ(Bramble::min(V{}), std::nullopt);
    EXPECT_EQ(Bramble::max(V{3, 9, 1}), 9);
    EXPECT_EQ(Bramble::min(V{3, 9, 1}), 1);
}

// Equal by key, told apart by tag: shows which of equal elements max and min keep.
struct Tagged {
    int key;
    char tag;
    bool operator<(const Tagged& o) const { return key < o.key; }
};

TEST(Bramble, MaxKeepsTheLastOfEqualsAndMinTheFirst) {
    const std::vector<Tagged> items = {{1, 'a'}, {5, 'b'}, {5, 'c'}, {1, 'd'}};
    EXPECT_EQ(Bramble::max(items)->tag, 'c');
    EXPECT_EQ(Bramble::min(items)->tag, 'a');
}

TEST(Bramble, SetHelpersKeepSets) {
    const std::set<int> s = {1, 2, 3, 4};
    EXPECT_EQ(Bramble::filter(s, [](int v) { return v > 2; }), (std::set<int>{3, 4}));
    const auto halves = Bramble::map(s, [](int v) { return std::optional<int>(v / 2); });
    EXPECT_EQ(halves, (std::set<int>{0, 1, 2}));
    const std::unordered_set<int> u = {1, 2, 3};
    const std::unordered_set<std::string> names = Bramble::map(u, nameUnlessTwo);
    EXPECT_EQ(names, (std::unordered_set<std::string>{"n1", "n3"}));
    EXPECT_EQ(Bramble::reduce(u, 0, [](int a, int v) { return a + v; }), 6);
    EXPECT_EQ(Bramble::max(u), 3);
    EXPECT_EQ(Bramble::min(s), 1);
}

}  // namespace
