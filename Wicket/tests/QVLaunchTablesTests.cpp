// The launch's pure decisions: the test flags and their printed lines, the first-connection
// decision and the order of its checks, the restorable saved sizes, the peer termination list,
// peer texts in alerts.
#include <Wicket/QVLaunchArguments.h>
#include <Wicket/QVLaunchChecks.h>
#include <Wicket/QVPeerDisplayText.h>
#include <Wicket/QVPeerTermination.h>

#include <CorvexFoundation/QVAppIdentity.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(QVLaunchArguments, FlagsValuesAndPrintedLines) {
    struct Case {
        std::vector<std::string> arguments;
        bool fullscreen;
        std::optional<int> compute;
        std::optional<int> engine;
        std::vector<std::string> lines;
    };
    const std::string p = "Nexel View";
    const Case cases[] = {
        {{p}, false, std::nullopt, std::nullopt, {}},
        {{p, "-fullscreen"}, true, std::nullopt, std::nullopt, {}},
        {{p, "-computeMode", "metal"}, false, 1, std::nullopt, {"QVAppDelegate::__boot(): metal compute mode selected."}},
        // Case-sensitive: an unknown value sets 0 and prints nothing.
        {{p, "-computeMode", "METAL"}, false, 0, std::nullopt, {}},
        {{p, "-computeMode", "clCPU", "-dravelEngine", "v3"}, false, 3, 2,
         {"QVAppDelegate::__boot(): clCPU compute mode selected.", "QVAppDelegate::__boot(): Dravel engine v3 selected."}},
        {{p, "-dravelEngine", "auto", "-computeMode", "clGPU"}, false, 2, 0,
         {"QVAppDelegate::__boot(): clGPU compute mode selected.", "QVAppDelegate::__boot(): Dravel engine auto selected."}},
        {{p, "-dravelEngine", "v2", "-dravelEngine", "v3"}, false, std::nullopt, 1,
         {"QVAppDelegate::__boot(): Dravel engine v2 selected."}},
        // A flag with nothing after it is ignored.
        {{p, "-dravelEngine"}, false, std::nullopt, std::nullopt, {}},
        {{p, "-computeMode", "auto", "-computeMode"}, false, 0, std::nullopt,
         {"QVAppDelegate::__boot(): auto compute mode selected."}},
        // A flag's value may itself look like a flag; the program name is never a flag.
        {{p, "-computeMode", "-fullscreen"}, true, 0, std::nullopt, {}},
        {{"-fullscreen"}, false, std::nullopt, std::nullopt, {}},
        {{}, false, std::nullopt, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const auto& a : c.arguments) trace += a + " ";
        SCOPED_TRACE(trace);
        const auto parsed = QVLaunchArguments::parse(c.arguments);
        EXPECT_EQ(parsed.fullscreen, c.fullscreen);
        EXPECT_EQ(parsed.computeMode, c.compute);
        EXPECT_EQ(parsed.dravelEngineVersion, c.engine);
        EXPECT_EQ(parsed.printedLines, c.lines);
    }
}

TEST(QVLaunchArguments, PrintPairingCodeIsAFlagOfItsOwnAndPrintsNothingItself) {
    const std::string p = "Nexel View";
    const struct {
        std::vector<std::string> arguments;
        bool print;
    } cases[] = {
        {{p, "-printPairingCode"}, true},
        {{p, "-fullscreen", "-printPairingCode", "-computeMode", "metal"}, true},
        {{p, "-printpairingcode"}, false},
        {{"-printPairingCode"}, false},  // the program name is never a flag
        {{p}, false},
    };
    for (const auto& c : cases) {
        const auto parsed = QVLaunchArguments::parse(c.arguments);
        EXPECT_EQ(parsed.printPairingCode, c.print) << c.arguments.back();
        for (const auto& line : parsed.printedLines) EXPECT_EQ(line.find("airing"), std::string::npos);
    }
}

TEST(QVLaunchChecks, FirstConnectionDecisionStopsAtTheFirstFailedCheck) {
    struct Case {
        bool date, post, screen;
        bool firstConnection;
        std::string asked;
    };
    const Case cases[] = {
        {true, true, true, false, "dps"},
        {false, true, true, true, "d"},
        // A date, no accessibility: the screen-recording check is not made.
        {true, false, true, true, "dp"},
        {true, true, false, true, "dps"},
    };
    for (const Case& c : cases) {
        std::string asked;
        const bool first = QVUseFirstConnectionFlow([&] { asked += 'd'; return c.date; },
                                                    [&] { asked += 'p'; return c.post; },
                                                    [&] { asked += 's'; return c.screen; });
        EXPECT_EQ(first, c.firstConnection) << c.asked;
        EXPECT_EQ(asked, c.asked);
    }
    // A check nobody can answer says no.
    EXPECT_TRUE(QVUseFirstConnectionFlow([] { return true; }, nullptr, [] { return true; }));
}

TEST(QVLaunchChecks, SavedSizesAreRestoredOnlyAboveSixteenFiniteAndBounded) {
    using Platform::makeRect;
    struct Case {
        Platform::Rect frame;
        Platform::Size client;
        bool restorable;
    };
    const Case cases[] = {
        {makeRect(0, 0, 16.5, 16.5), {16.5, 16.5}, true},
        {makeRect(0, 0, 16.0, 100), {1024, 768}, false},
        {makeRect(0, 0, 100, 16.0), {1024, 768}, false},
        {makeRect(0, 0, 100, 100), {16.0, 768}, false},
        {makeRect(0, 0, 100, 100), {1024, 16.0}, false},
        {makeRect(0, 0, 100, 100), {16384, 16384}, true},
        {makeRect(0, 0, 100, 100), {16384.5, 768}, false},
        {makeRect(0, 0, 100, 100), {1024, 1e12}, false},
        {makeRect(0, 0, kNaN, 100), {1024, 768}, false},
        {makeRect(0, 0, 100, kInf), {1024, 768}, false},
        {makeRect(kNaN, 0, 100, 100), {1024, 768}, false},
        {makeRect(0, -kInf, 100, 100), {1024, 768}, false},
        {makeRect(0, 0, 100, 100), {kNaN, 768}, false},
        {makeRect(-500, 20000, 40000, 100), {1024, 768}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QVSavedSelectionSizesAreRestorable(c.frame, c.client), c.restorable)
            << c.frame.size.width << "x" << c.frame.size.height << " client " << c.client.width << "x"
            << c.client.height;
    }
}

TEST(QVPeerTermination, EndsEveryListedProgramButThisProcessAndSleepsOnceWhenItAsked) {
    for (const bool spare : {false, true}) {
        SCOPED_TRACE(spare ? "secondary app spared" : "secondary app ended");
        // Two copies of this program (one is this process) and one of each maker's program.
        std::map<std::string, std::vector<int>> running{{"com.example.self", {10, 11}}};
        int pid = 20;
        for (const char* id : {QVIdentityVireoMacBundleID, QVIdentityOstraMacBundleID, QVIdentityNexelViewMacBundleID,
                               QVIdentityNexelSecondaryMacBundleID, QVIdentityNexelIntegrityBundleID,
                               QVIdentityNexelFactoryBundleID, QVIdentityNexelCertificationBundleID,
                               QVIdentityNexelQABundleID})
            running[id] = {pid++};
        std::vector<std::string> lookedUp;
        std::vector<int> ended;
        int sleeps = 0;
        QVPeerTerminationEnvironment environment;
        environment.currentProcess = 11;
        environment.runningProcesses = [&](const std::string& id) {
            lookedUp.push_back(id);
            return running[id];
        };
        environment.forceTerminate = [&](int process) { ended.push_back(process); };
        environment.sleep = [&](std::chrono::seconds s) {
            EXPECT_EQ(s, std::chrono::seconds(1));
            ++sleeps;
        };
        const int asked = QVTerminatePeerApplications("com.example.self", spare, environment);

        EXPECT_EQ(lookedUp, QVPeerBundleIdentifiers("com.example.self", spare));
        ASSERT_EQ(lookedUp.size(), spare ? 8u : 9u);
        EXPECT_EQ(lookedUp[0], "com.example.self");
        EXPECT_EQ(lookedUp[4], spare ? QVIdentityNexelIntegrityBundleID : QVIdentityNexelSecondaryMacBundleID);
        // The first copy goes, this process never does; the secondary app only when not spared.
        std::vector<int> expected{10, 20, 21, 22};
        if (!spare) expected.push_back(23);
        for (int p : {24, 25, 26, 27}) expected.push_back(p);
        EXPECT_EQ(ended, expected);
        EXPECT_EQ(asked, int(expected.size()));
        EXPECT_EQ(sleeps, 1);
    }
    // Nobody else running: nothing asked, no sleep.
    QVPeerTerminationEnvironment alone;
    alone.currentProcess = 7;
    alone.runningProcesses = [](const std::string& id) { return id == "com.example.self" ? std::vector<int>{7} : std::vector<int>{}; };
    alone.forceTerminate = [](int) { ADD_FAILURE() << "nothing to end"; };
    alone.sleep = [](std::chrono::seconds) { ADD_FAILURE() << "no sleep"; };
    EXPECT_EQ(QVTerminatePeerApplications("com.example.self", false, alone), 0);
}

// The expected run: the text between the isolate marks.
static std::string isolated(const std::string& text) {
    return std::string(QVPeerDisplayTextIsolateStart) + text + std::string(QVPeerDisplayTextIsolateEnd);
}

// Hidden and blank characters dropped, spaces made plain, quotation marks that could close the
// sentence's own made apostrophes, bad bytes replaced, cut to 64 characters and isolated.
TEST(QVPeerDisplayText, HiddenCharactersDroppedBadBytesReplacedCutToSixtyFourCharactersAndIsolated) {
    const std::string sixtyFive(65, 'a');
    const std::string accents = std::string(70, 'x').replace(0, 0, "\xC3\xA9\xC3\xA9");  // "éé" + 70 x
    struct Case {
        const char* kind;
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "Ann's iPad", "Ann's iPad"},
        {"format", "%@%s%n", "%@%s%n"},  // only ever an argument
        {"C0 and DEL", "a\nb\rc\td\x1B[31me\x7F", "abcd[31me"},
        {"C1 dropped, NBSP a plain space", "x\xC2\x85y\xC2\xA0z", "xy z"},
        {"bad bytes", "bad\xFF\xC3(utf8\xED\xA0\x80!", "bad\xEF\xBF\xBD(utf8\xEF\xBF\xBD!"},
        {"LRE", "a\u202Ab", "ab"},
        {"RLE", "a\u202Bb", "ab"},
        {"PDF", "a\u202Cb", "ab"},
        {"LRO", "a\u202Db", "ab"},
        {"RLO", "iPad\u202Etcennoc ot", "iPadtcennoc ot"},
        {"LRI", "a\u2066b", "ab"},
        {"RLI", "a\u2067b", "ab"},
        {"FSI", "a\u2068b", "ab"},
        {"PDI", "a\u2069b", "ab"},
        {"LRM", "a\u200Eb", "ab"},
        {"RLM", "a\u200Fb", "ab"},
        {"ALM", "a\u061Cb", "ab"},
        {"line separator", "a\u2028b", "ab"},
        {"paragraph separator", "a\u2029b", "ab"},
        {"zero-width space", "a\u200Bb", "ab"},
        {"zero-width non-joiner", "a\u200Cb", "ab"},
        {"zero-width joiner", "a\u200Db", "ab"},
        {"word joiner", "a\u2060b", "ab"},
        {"invisible separator", "a\u2063b", "ab"},
        {"byte order mark", "\uFEFFab", "ab"},
        {"interlinear annotation", "a\uFFF9b\uFFFB", "ab"},
        {"right-to-left kept", "\u05D3\u05E0\u05D9 iPad", "\u05D3\u05E0\u05D9 iPad"},
        {"emoji kept", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"cut", sixtyFive, std::string(64, 'a')},
        {"cut by characters", accents, accents.substr(0, 4 + 62)},
        {"hidden not counted", std::string(1000, '\n') + "ok", "ok"},
        {"a bad run counts once", std::string(100, '\xFF') + std::string(70, 'y'), "\xEF\xBF\xBD" + std::string(63, 'y')},
        {"empty", "", ""},
        {"Hangul fillers", "a\u115Fb\u1160c\u3164d\uFFA0e", "abcde"},
        {"Braille blank", "\u2800\u2800a\u2800", "a"},
        {"soft hyphen", "i\u00ADPad", "iPad"},
        {"grapheme joiner", "a\u034Fb", "ab"},
        {"emoji presentation selector", "\u2764\uFE0F", "\u2764"},
        {"variation selectors", "a\uFE00b\U000E0100c\U000E01EFd", "abcd"},
        {"Mongolian selectors and vowel separator", "a\u180Bb\u180Fc\u180Ed", "abcd"},
        {"tag characters", "\U0001F3F4\U000E0067\U000E0062\U000E007F", "\U0001F3F4"},
        {"language tag", "a\U000E0001\U000E0020b", "ab"},
        {"Khmer inherent vowels", "a\u17B4\u17B5b", "ab"},
        {"musical format characters and null notehead", "a\U0001D173\U0001D17A\U0001D159b", "ab"},
        {"shorthand format controls", "a\U0001BCA0\U0001BCA3b", "ab"},
        {"Arabic format characters", "a\u0600\u06DD\u070Fb", "ab"},
        {"reserved ignorables", "a\u2065\uFFF0\uFFF8\U000E0080\U000E0FFFb", "ab"},
        {"Khitan filler", "a\U00016FE4b", "ab"},
        {"spaces of every width", "a\u3000\u2003 \u202F\u205F\u1680b", "a b"},
        {"no space at either end", "\u3000 a  b\u00A0", "a b"},
        {"only blanks", "\u3164\u2800 \u3000\u115F", ""},
        {"a space is cut with what follows", std::string(63, 'a') + " b", std::string(63, 'a')},
        {"curly double quotes", "iPad\u201D to connect? \u201CX", "iPad' to connect? 'X"},
        {"straight and low quotes", "\"a\" \u201Eb\u201F", "'a' 'b'"},
        {"guillemets and corner brackets", "\u00ABa\u00BB\u2039b\u203A\u300Cc\u300F\uFE41d\uFF63", "'a''b''c''d'"},
        {"marks drawn like quotes", "\u2033\u02EE\u02BA\u3003\uFF02\u275E\U0001F677", "'''''''"},
        {"apostrophes kept", "Ann\u2019s 'iPad' \u2018x\u201A", "Ann\u2019s 'iPad' \u2018x\u201A"},
    };
    for (const Case& c : cases) EXPECT_EQ(QVPeerDisplayText(c.in), isolated(c.out)) << c.kind;
}
