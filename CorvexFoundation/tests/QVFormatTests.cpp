#include <CorvexFoundation/QVFormat.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string cFormat(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    char buf[512];
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return std::string(buf, static_cast<size_t>(n));
}

struct Case {
    const char* format;
    std::string typed;    // QVStringWithFormat
    std::string varargs;  // QVStringWithCFormat
    std::string expected; // the C library's printf
};

// Every numeric directive goes through both entry points and must match vsnprintf exactly.
#define NUMERIC_CASE(fmt, ...) \
    Case { fmt, QVStringWithFormat(fmt, __VA_ARGS__), QVStringWithCFormat(fmt, __VA_ARGS__), cFormat(fmt, __VA_ARGS__) }

TEST(QVFormat, NumericDirectivesMatchPrintf) {
    int x = 7;
    const std::vector<Case> cases = {
        NUMERIC_CASE("%d", 42),
        NUMERIC_CASE("%i|%d", -17, INT32_MIN),
        NUMERIC_CASE("[%5d][%-5d][%05d]", 42, 42, -42),
        NUMERIC_CASE("[%+d][% d][%+.3d]", 5, 5, 5),
        NUMERIC_CASE("%.0d|%.5d", 0, -12),
        NUMERIC_CASE("%*d|%-*d", 6, 42, 6, 42),
        NUMERIC_CASE("%*d", -6, 42),
        NUMERIC_CASE("%.*d", 4, 7),
        NUMERIC_CASE("%hhd|%hd", 300, 70000),
        NUMERIC_CASE("%hhu|%hu|%hhx", 300, 70000, 511),
        NUMERIC_CASE("%ld|%lld|%qd", -5L, INT64_MIN, 9LL),
        NUMERIC_CASE("%lu|%llu", 5UL, UINT64_MAX),
        NUMERIC_CASE("%zu|%zd|%jd|%td", size_t{12}, ssize_t{-3}, intmax_t{99}, ptrdiff_t{-8}),
        NUMERIC_CASE("%u|%o|%x|%X", 4000000000U, 8U, 255U, 48879U),
        NUMERIC_CASE("%#o|%#x|%#X|%#.8x", 8U, 255U, 255U, 1U),
        NUMERIC_CASE("%08.3f|%-10.2f|%+f", 3.14159, 2.5, 1.0),
        NUMERIC_CASE("%e|%E|%.2e", 12345.678, 0.000123, -1e100),
        NUMERIC_CASE("%g|%G|%#g|%.3g", 0.0001, 1e-10, 1.5, 123456.0),
        NUMERIC_CASE("%a|%A|%.1a", 1.0, -0.5, 3.0),
        NUMERIC_CASE("%f|%F", 1.0 / 0.0, -1.0 / 0.0),
        NUMERIC_CASE("%Lf|%.3Le", 1.25L, 2.5L),
        NUMERIC_CASE("[%c][%3c][%-3c]", 'a', 'b', 'c'),
        NUMERIC_CASE("%p|%p", static_cast<void*>(&x), static_cast<void*>(nullptr)),
        NUMERIC_CASE("%'d|%5.1f%%", 1234567, 99.44),
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.typed, c.expected) << c.format;
        EXPECT_EQ(c.varargs, c.expected) << c.format;
    }
}

struct Described {
    std::string description() const { return "<Described 1>"; }
};

struct Other {
    int id;
};
std::string qvDescription(const Other& o) {
    return "Other#" + std::to_string(o.id);
}

TEST(QVFormat, StringsAndDescriptions) {
    std::string s = "text";
    std::string_view sv = std::string_view("abcdef").substr(1, 3);
    const char* none = nullptr;
    auto shared = std::make_shared<Described>();
    std::shared_ptr<Described> empty;
    Described object;
    struct {
        std::string got, expected;
    } cases[] = {
        {QVStringWithFormat("%s|%s|%s", "lit", s, sv), "lit|text|bcd"},
        {QVStringWithFormat("[%6s][%-6s][%.2s][%*s]", "ab", "ab", "abc", 3, "x"), "[    ab][ab    ][ab][  x]"},
        {QVStringWithFormat("%s", none), "(null)"},
        {QVStringWithFormat("%@ %@", object, Other{4}), "<Described 1> Other#4"},
        {QVStringWithFormat("%@|%@|%@", shared, empty, &object), "<Described 1>|(null)|<Described 1>"},
        {QVStringWithFormat("%@|%@|%@", s, "c", sv), "text|c|bcd"},
        {QVStringWithFormat("%@ %@ %@ %@", 42, -3, 0.5, true), "42 -3 0.5 1"},
        {QVStringWithFormat("%@", std::filesystem::path("/a/b")), "/a/b"},
        {QVStringWithFormat("%@", QVError{"QVSocket", 3, "closed"}), "Error Domain=QVSocket Code=3 \"closed\""},
        {QVStringWithFormat("%lc|%C", U'\u00e9', 0x20AC), "\xC3\xA9|\xE2\x82\xAC"},
        {QVStringWithFormat("100%% %d%%", 5), "100% 5%"},
        {QVStringWithCFormat("%@ and %s", "obj", "str"), "obj and str"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(QVFormat, MismatchesAndMissingArgumentsRenderMarkers) {
    enum class Mode : uint8_t { A = 3 };
    struct {
        std::string got, expected;
    } cases[] = {
        {QVStringWithFormat("%d", "str"), "(%d: bad argument)"},
        {QVStringWithFormat("%s", 5), "(%s: bad argument)"},
        {QVStringWithFormat("%f", 5), "(%f: bad argument)"},
        {QVStringWithFormat("%x", 1.5), "(%x: bad argument)"},
        {QVStringWithFormat("%c", "x"), "(%c: bad argument)"},
        {QVStringWithFormat("%*d", "w", 3), "(%*d: bad argument)"},
        {QVStringWithFormat("a %d b %s", 1), "a 1 b (%s: missing argument)"},
        {QVStringWithFormat("%5.2f"), "(%5.2f: missing argument)"},
        {QVStringWithFormat("%*d", 5), "(%*d: missing argument)"},
        {QVStringWithFormat("%d", 1, 2, 3), "1"},
        // Unknown directives and a trailing '%' are copied; %n never writes.
        {QVStringWithFormat("%k %n 50%", 1, 2), "%k %n 50%"},
        // Signedness: %d prints the value, %x the bit pattern at the argument's width.
        {QVStringWithFormat("%d %u %x", 4000000000U, -1, int8_t{-1}), "4000000000 4294967295 ff"},
        {QVStringWithFormat("%d %d %d", Mode::A, true, uint64_t{UINT64_MAX}), "3 1 18446744073709551615"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(QVFormat, HugeStarWidthIsClamped) {
    std::string s = QVStringWithFormat("%*d", 1 << 30, 1);
    EXPECT_EQ(s.size(), 65536u);
    EXPECT_EQ(s.back(), '1');
}

}  // namespace
