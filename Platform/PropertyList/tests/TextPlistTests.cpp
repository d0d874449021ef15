#include "PlistTestSupport.h"

#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <string>

extern char** environ;

using namespace Platform::Plist;
using PlistTest::identical;

namespace {

const char kXMLHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

std::string nested(const std::string& open, const std::string& close, size_t levels) {
    std::string s;
    for (size_t i = 0; i < levels; ++i) s += open;
    for (size_t i = 0; i < levels; ++i) s += close;
    return s;
}

// Documents holding a character that XML 1.0 forbids, raw or as a reference.
const char* const forbiddenXMLTexts[] = {
    "<plist><string>a&#1;b</string></plist>",
    "<plist><string>a\001b</string></plist>",
    "<plist><string>&#0;</string></plist>",
    "<plist><string>&#x1F;</string></plist>",
    "<plist><string>a&#xFFFE;</string></plist>",
    "<plist><string>a\xef\xbf\xbf</string></plist>",
    "<plist><dict><key>k\x0b</key><true/></dict></plist>",
    "<plist><string><![CDATA[a\x02]]></string></plist>",
};

// Reads `in` with Python's plistlib and writes it to `out` as XML: exit status 0 when read,
// 3 when plistlib refused it, -1 when python could not run.
int runPlistlib(const char* python, const std::filesystem::path& in, const std::filesystem::path& out) {
    static const char* script =
        "import plistlib, sys\n"
        "try:\n"
        "    value = plistlib.load(open(sys.argv[1], 'rb'))\n"
        "except Exception:\n"
        "    sys.exit(3)\n"
        "plistlib.dump(value, open(sys.argv[2], 'wb'), fmt=plistlib.FMT_XML)\n";
    const std::string inPath = in.string(), outPath = out.string();
    // Isolated mode: no user site folder, no environment, nothing written beside the script.
    const char* argv[] = {python, "-I", "-B", "-c", script, inPath.c_str(), outPath.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, python, nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(XMLPlist, WritesExactText) {
    Value v(Dictionary{{"a", 1}, {"b", Array{true, "x&y<z>", Dictionary{}, Data{1, 2, 3, 4}, 2.5f}}});
    auto text = writeXML(v);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, std::string(kXMLHead) +
                         "<dict>\n"
                         "\t<key>a</key>\n"
                         "\t<integer>1</integer>\n"
                         "\t<key>b</key>\n"
                         "\t<array>\n"
                         "\t\t<true/>\n"
                         "\t\t<string>x&amp;y&lt;z&gt;</string>\n"
                         "\t\t<dict/>\n"
                         "\t\t<data>AQIDBA==</data>\n"
                         "\t\t<real>2.5</real>\n"
                         "\t</array>\n"
                         "</dict>\n"
                         "</plist>\n");
}

TEST(XMLPlist, RoundTripsValuesAndIntegerSignedness) {
    const Array values = {
        true, false, 0, -1, INT64_MIN, INT64_MAX, UINT64_MAX, 0.1, -0.0, 1e300,
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        "", "tab\tnew\nline", "cr\r lf\n crlf\r\n", "a&b<c>d\"e'f", "gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80",
        Data{}, Data{0}, Data{0, 1}, Data(1000, 0x5A),
        Value::date(0), Value::date(123), Value::date(-1e9), Value::date(2e9),
        Array{}, Dictionary{}, Array{Array{Dictionary{{"k", Array{1}}}}},
        Dictionary{{"", ""}, {"k&<>", 1}, {"\xe2\x82\xac", Array{"x"}}},
    };
    for (const auto& v : values) {
        auto text = writeXML(v);
        ASSERT_TRUE(text) << v.description();
        auto back = readXML(*text);
        ASSERT_TRUE(back) << *text;
        EXPECT_TRUE(identical(*back, v)) << *text << " came back as " << back->description();
    }
    // XML keeps whole seconds and has no single width.
    auto date = readXML(*writeXML(Value::date(1.75)));
    ASSERT_TRUE(date);
    EXPECT_EQ(date->dateValue(), 1.0);
    auto single = readXML(*writeXML(Value(0.1f)));
    ASSERT_TRUE(single);
    EXPECT_EQ(*single, Value(0.1f));
    EXPECT_FALSE(single->isSinglePrecision());
}

TEST(XMLPlist, ReadsHandWrittenMarkup) {
    const std::string text =
        "<?xml version=\"1.0\"?>\n<!-- leading comment -->\n"
        "<!DOCTYPE plist [ <!ELEMENT plist ANY> ]>\n"
        "<plist version='1.0'><dict>\n"
        "  <key>s</key><string>a&amp;b &#65;&#x42; <![CDATA[<raw>&amp;]]><!-- gone -->c</string>\n"
        "  <key>empty</key><string/>\n"
        "  <key>hex</key><integer> 0x1F </integer>\n"
        "  <key>neg</key><integer>-12</integer>\n"
        "  <key>real</key><real>-1.5e3</real>\n"
        "  <key>inf</key><real>+infinity</real>\n"
        "  <key>yes</key><true></true>\n"
        "  <key>no</key><false/>\n"
        "  <key>data</key><data>\n\tAAEC\n\t/w==\n</data>\n"
        "  <key>date</key><date>2001-01-02T00:00:01.5Z</date>\n"
        "  <key>list</key><array><!-- c --><array/><dict/></array>\n"
        "  <key/><integer>7</integer>\n"
        "</dict></plist>\n<!-- trailing -->\n";
    auto v = readXML(text);
    ASSERT_TRUE(v);
    const Value expected(Dictionary{
        {"s", "a&b AB <raw>&amp;c"},
        {"empty", ""},
        {"hex", 31},
        {"neg", -12},
        {"real", -1500.0},
        {"inf", std::numeric_limits<double>::infinity()},
        {"yes", true},
        {"no", false},
        {"data", Data{0, 1, 2, 255}},
        {"date", Value::date(86401.5)},
        {"list", Array{Array{}, Dictionary{}}},
        {"", 7},
    });
    EXPECT_TRUE(identical(*v, expected)) << v->description();
    auto bare = readXML("<string>no plist element</string>");
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, Value("no plist element"));
}

TEST(XMLPlist, AgreesWithLibplist) {
    const Value sample = PlistTest::interopSample();
    auto ours = writeXML(sample);
    ASSERT_TRUE(ours);
    plist_t parsed = nullptr;
    plist_from_xml(ours->data(), uint32_t(ours->size()), &parsed);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(PlistTest::fromLib(parsed), *readXML(*ours));
    plist_free(parsed);

    plist_t tree = PlistTest::toLib(sample);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(tree, &xml, &length);
    plist_free(tree);
    ASSERT_NE(xml, nullptr);
    auto theirs = readXML(std::string_view(xml, length));
    plist_to_xml_free(xml);
    ASSERT_TRUE(theirs);
    Value expected = sample;
    (*expected.dictionary())["date"] = Value::date(123456);  // XML keeps whole seconds
    EXPECT_EQ(*theirs, expected);
}

TEST(XMLPlist, RefusesMalformedInput) {
    ReadLimits tight;
    tight.maxObjects = 50;
    ReadLimits fewBytes;
    fewBytes.maxBytes = 100;
    struct Case {
        const char* name;
        std::string text;
        ReadLimits limits;
    } cases[] = {
        {"empty", "", {}},
        {"only a declaration", "<?xml version=\"1.0\"?>", {}},
        {"empty plist", "<plist/>", {}},
        {"two values", "<plist><true/><false/></plist>", {}},
        {"unclosed plist", "<plist><true/>", {}},
        {"unclosed string", "<plist><string>abc</plist>", {}},
        {"mismatched close", "<array></dict>", {}},
        {"unknown element", "<plist><number>1</number></plist>", {}},
        {"element in a string", "<string>a<b/>c</string>", {}},
        {"key without value", "<dict><key>a</key></dict>", {}},
        {"value without key", "<dict><string>a</string></dict>", {}},
        {"text after", "<true/>junk", {}},
        {"bad integer", "<integer>12abc</integer>", {}},
        {"empty integer", "<integer></integer>", {}},
        {"integer too large", "<integer>18446744073709551616</integer>", {}},
        {"integer too small", "<integer>-9223372036854775809</integer>", {}},
        {"bad real", "<real>1.5.5</real>", {}},
        {"bad base64", "<data>AA*=</data>", {}},
        {"base64 after padding", "<data>AA==AA</data>", {}},
        {"bad date", "<date>2001-13-01T00:00:00Z</date>", {}},
        {"date without zone", "<date>2001-01-01T00:00:00</date>", {}},
        {"unknown entity", "<string>&nbsp;</string>", {}},
        {"unterminated entity", "<string>&amp</string>", {}},
        {"surrogate reference", "<string>&#xD800;</string>", {}},
        {"reference past unicode", "<string>&#x110000;</string>", {}},
        {"invalid UTF-8", "<string>\xc3\x28</string>", {}},
        {"text in a boolean", "<true>yes</true>", {}},
        {"unterminated comment", "<!-- <true/>", {}},
        {"unterminated CDATA", "<string><![CDATA[abc</string>", {}},
        {"unterminated tag", "<plist", {}},
        {"nameless tag", "<>", {}},
        {"deep arrays", nested("<array>", "</array>", 100000), {}},
        {"deep dicts", "<plist>" + nested("<dict><key>k</key>", "</dict>", 100000) + "</plist>", {}},
        {"unclosed deep arrays", nested("<array>", "", 100000), {}},
        {"too many values", "<array>" + nested("<true/>", "", 60) + "</array>", tight},
        {"too many bytes", "<string>" + std::string(200, 'x') + "</string>", fewBytes},
    };
    for (const auto& c : cases) {
        std::string error;
        auto v = readXML(c.text, &error, c.limits);
        EXPECT_FALSE(v) << c.name << " gave " << v->description();
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(XMLPlist, WriterRefusesWhatItCannotEncode) {
    for (const Value& v : {Value(std::string("\xc0\x80")), Value(Dictionary{{"\xff", 1}}), Value::date(1e15),
                           Value::date(std::numeric_limits<double>::quiet_NaN())}) {
        std::string error;
        EXPECT_FALSE(writeXML(v, &error)) << v.description();
        EXPECT_FALSE(error.empty());
    }
}

TEST(XMLPlist, CharactersXmlForbidsAreRefusedBothWays) {
    // XML 1.0 forbids these in any form, so other readers would refuse the file.
    for (const Value& v : {Value("ctrl\x01"), Value(std::string("nul\0", 4)), Value(Array{"\x1f"}),
                           Value(Dictionary{{"key\x0b", 1}}), Value(Dictionary{{"k", "\x7f ok \x1b"}}),
                           Value("non\xef\xbf\xbe"), Value(Dictionary{{"\xef\xbf\xbf", 1}})}) {
        std::string error;
        EXPECT_FALSE(writeXML(v, &error)) << v.description();
        EXPECT_NE(error.find("control character"), std::string::npos) << error;
        auto binary = writeBinary(v);
        ASSERT_TRUE(binary) << v.description();
        EXPECT_EQ(readBinary(*binary), v);
    }
    for (const char* text : forbiddenXMLTexts) {
        std::string error;
        EXPECT_FALSE(readXML(text, &error)) << text;
        EXPECT_NE(error.find("control character or noncharacter"), std::string::npos) << error;
    }
    // The neighbours of the forbidden ones are allowed.
    auto allowed = readXML("<plist><dict><key>k\t</key><string>a&#13;&#xFFFD;\xef\xbf\xbd&#x10FFFF;&#32;</string></dict></plist>");
    ASSERT_TRUE(allowed);
    EXPECT_EQ(*allowed, Value(Dictionary{{"k\t", "a\r\xef\xbf\xbd\xef\xbf\xbd\xf4\x8f\xbf\xbf "}}));
}

// Python's plistlib (expat underneath) reads what we write back to the same value, and refuses
// what our reader refuses.
TEST(XMLPlist, AgreesWithPythonPlistlib) {
    const char* python = "/usr/bin/python3";
    if (access(python, X_OK) != 0) GTEST_SKIP() << "no python3";
    TempFolder folder;
    const Value sample = PlistTest::interopSample();
    auto ours = writeXML(sample);
    ASSERT_TRUE(ours);
    const auto written = folder.write("ours.plist", *ours);
    const auto back = folder.path() / "theirs.plist";
    ASSERT_EQ(runPlistlib(python, written, back), 0);
    const std::string theirs = TempFolder::read(back);
    auto parsed = readXML(theirs);
    ASSERT_TRUE(parsed) << theirs;
    Value expected = sample;
    (*expected.dictionary())["date"] = Value::date(123456);  // XML keeps whole seconds
    EXPECT_EQ(*parsed, expected);

    for (const char* text : forbiddenXMLTexts) {
        const auto path = folder.write("forbidden.plist", text);
        EXPECT_EQ(runPlistlib(python, path, back), 3) << text;
        EXPECT_FALSE(readXML(text)) << text;
    }
}

TEST(XMLPlist, ReaderSkipsAByteOrderMarkAndNormalisesLineEnds) {
    struct Case {
        const char* name;
        std::string text;
        Value expected;
    } cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<plist><string>x</string></plist>", Value("x")},
        {"CR LF and CR", "<string>a\r\nb\rc\n\r\r\nd</string>", Value("a\nb\nc\n\n\nd")},
        {"in keys", "<dict><key>k\r\n1</key><true/></dict>", Value(Dictionary{{"k\n1", true}})},
        {"in CDATA", "<string><![CDATA[x\r\ny]]></string>", Value("x\ny")},
        {"reference stays CR", "<string>a&#13;\nb&#xD;</string>", Value("a\r\nb\r")},
        {"markup separates", "<string>a\r<!-- c -->\nb</string>", Value("a\n\nb")},
        {"document with CR LF", "<?xml version=\"1.0\"?>\r\n<plist>\r\n<array>\r\n<integer>1</integer>\r\n</array>\r\n</plist>\r\n",
         Value(Array{1})},
    };
    for (const auto& c : cases) {
        std::string error;
        auto v = readXML(c.text, &error);
        ASSERT_TRUE(v) << c.name << ": " << error;
        EXPECT_TRUE(identical(*v, c.expected)) << c.name << " gave " << v->description();
    }
}

TEST(StringsFile, ReadsEveryEncodingAndForm) {
    auto utf16 = [](const std::string& ascii, bool bigEndian) {
        std::string out = bigEndian ? "\xfe\xff" : "\xff\xfe";
        for (char c : ascii) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    };
    const std::string pairs = "/* c */\n\"Name\" = \"Viewer\";\nPlain = x;\n";
    const std::string xml = *writeXML(Value(Dictionary{{"Name", "Viewer"}, {"Plain", "x"}}));
    const auto binary = *writeBinary(Value(Dictionary{{"Name", "Viewer"}, {"Plain", "x"}}));
    const Dictionary expected{{"Name", "Viewer"}, {"Plain", "x"}};
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"pairs", pairs},
        {"pairs with UTF-8 mark", "\xEF\xBB\xBF" + pairs},
        {"pairs UTF-16LE", utf16(pairs, false)},
        {"pairs UTF-16BE", utf16(pairs, true)},
        {"braced", "{" + pairs + "}"},
        {"XML", xml},
        {"XML UTF-16LE", utf16(xml, false)},
        {"XML UTF-16BE", utf16(xml, true)},
        {"binary", std::string(binary.begin(), binary.end())},
    };
    for (const auto& c : cases) {
        std::string error;
        auto d = readStrings(std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), &error);
        ASSERT_TRUE(d) << c.name << ": " << error;
        EXPECT_EQ(*d, expected) << c.name;
    }
    for (const std::string& bad : {std::string("\"unterminated"), *writeXML(Value(Array{1})), utf16("<plist>", false)}) {
        std::string error;
        EXPECT_FALSE(readStrings(std::span(reinterpret_cast<const uint8_t*>(bad.data()), bad.size()), &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST(OldStylePlist, ReadsTextValues) {
    struct Case {
        std::string text;
        Value expected;
    } cases[] = {
        {"plain", "plain"},
        {"42", "42"},
        {"  /* c */ YES // end", "YES"},
        {"\"two words\"", "two words"},
        {"\"esc \\\"q\\\" \\\\ \\n \\t \\101 \\U00e9\"", "esc \"q\" \\ \n \t A \xc3\xa9"},
        {"\"\"", ""},
        {"()", Array{}},
        {"( a, \"b c\", )", Array{"a", "b c"}},
        {"{}", Dictionary{}},
        {"{ k = v; \"x y\" = (1, {n = <0a0B 0c>;}); }",
         Dictionary{{"k", "v"}, {"x y", Array{"1", Dictionary{{"n", Data{10, 11, 12}}}}}}},
        {"<>", Data{}},
    };
    for (const auto& c : cases) {
        std::string error;
        auto v = readOldStyle(c.text, &error);
        ASSERT_TRUE(v) << c.text << ": " << error;
        EXPECT_TRUE(identical(*v, c.expected)) << c.text << " gave " << v->description();
    }
    // What description() writes reads back.
    const Value described(Dictionary{{"a b", Array{"x", "\"q\"\n", Data{1, 2, 3, 4, 5}}}, {"c", Dictionary{}}});
    auto back = readOldStyle(described.description());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, described);
}

TEST(OldStylePlist, RefusesMalformedText) {
    const std::string cases[] = {
        "", "two words", "(a b)", "(a,", "{k = v}", "{k v;}", "{= v;}", "\"unterminated", "<0g>", "<012>",
        "<01", "/* open", "a;", "\"\\U\"", "\"\xc3\x28\"", nested("(", ")", 100000), nested("{k=", ";}", 100000),
    };
    for (const auto& text : cases) {
        std::string error;
        auto v = readOldStyle(text, &error);
        EXPECT_FALSE(v) << text.substr(0, 40) << " gave " << v->description();
        EXPECT_FALSE(error.empty());
    }
}

TEST(PlistRead, DetectsTheForm) {
    const Value v(Dictionary{{"k", Array{1, "x"}}});
    auto bin = writeBinary(v);
    auto xml = writeXML(v);
    ASSERT_TRUE(bin && xml);
    auto fromBin = read(*bin);
    auto fromXML = read(std::span(reinterpret_cast<const uint8_t*>(xml->data()), xml->size()));
    ASSERT_TRUE(fromBin && fromXML);
    EXPECT_EQ(*fromBin, v);
    EXPECT_EQ(*fromXML, v);
    std::string error;
    const uint8_t junk[] = {'b', 'p', 'l', 'i', 's', 't', 'x'};
    EXPECT_FALSE(read(junk, &error));
    EXPECT_FALSE(error.empty());
}
