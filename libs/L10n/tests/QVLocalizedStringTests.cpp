// Lookup rules over given tables, the missing-key report and the helpers; the classic edition's
// process (main bundle with an English table only).
#include <L10n/QVL10n.h>
#include <L10n/QVLocalizedString.h>

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVCrashReporterLog.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace Plist = Platform::Plist;

int countLines(const std::vector<std::string>& lines, std::string_view ending) {
    return int(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.ends_with(ending); }));
}

int countIn(const std::string& text, std::string_view part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

struct LookupCase {
    const char* name;
    std::string language;
    std::string variantFormat;
    std::string key;
    std::optional<std::string> text;
    bool usedVariant;
    int revertingLines;
    int cannotRecoverLines;
};

TEST(QVLocalizedStringLookup, RulesOverTables) {
    const Plist::Dictionary table{{"title", Plist::Value("Titel")},
                                  {"title.nexel", Plist::Value("Anzeige")},
                                  {"only.vireo", Plist::Value("Nur oben")},
                                  {"marked.nexel", Plist::Value("x !!! MISSING `l10n` !!! x")},
                                  {"marked", Plist::Value("Markiert")},
                                  {"number", Plist::Value(int64_t(5))}};
    const Plist::Dictionary english{{"fromEnglish", Plist::Value("From English")}, {"title", Plist::Value("Title")}};
    const LookupCase cases[] = {
        {"plain key", "de", "", "title", "Titel", false, 0, 0},
        {"variant wins", "de", "%@.nexel", "title", "Anzeige", true, 0, 0},
        {"other edition ignores variant", "de", "%@.vireo", "title", "Titel", false, 0, 0},
        {"variant alone", "de", "%@.vireo", "only", "Nur oben", true, 0, 0},
        {"variant holding the marker is absent", "de", "%@.nexel", "marked", "Markiert", false, 0, 0},
        {"English fallback", "de", "%@.nexel", "fromEnglish", "From English", false, 1, 0},
        {"missing everywhere", "de", "", "nowhere", std::nullopt, false, 0, 1},
        {"English process has no fallback", "en", "", "fromEnglish", std::nullopt, false, 0, 0},
        {"variant alone is not the plain key", "de", "", "only", std::nullopt, false, 0, 1},
        {"non-string entry is absent", "en", "", "number", std::nullopt, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QVCrashReporterLogClear();
        QVL10nLookupTables tables{&table, &english, c.language, c.variantFormat};
        bool usedVariant = !c.usedVariant;
        EXPECT_EQ(QVLocalizedStringLookupInTables(tables, c.key, &usedVariant), c.text);
        EXPECT_EQ(usedVariant, c.usedVariant);
        const auto lines = QVCrashReporterLogLines();
        EXPECT_EQ(countLines(lines, "Reverting to English for l10n: `" + c.key + "`"), c.revertingLines);
        EXPECT_EQ(countLines(lines, "l10n: `" + c.key + "` missing from English strings, cannot recover"),
                  c.cannotRecoverLines);
    }
}

TEST(QVLocalizedString, ClassicEditionReadsPlainKeysOfTheMainTable) {
    ASSERT_TRUE(QuillonOstra());
    EXPECT_EQ(QVL10nActiveLanguage(), "en");
    bool usedVariant = true;
    EXPECT_EQ(QVLocalizedStringLookup("title", &usedVariant), "Title");
    EXPECT_FALSE(usedVariant);
    EXPECT_EQ(QVLocalizedString("title"), "Title");
}

// Reported once however often the string is shown; another place asking is another report.
TEST(QVLocalizedString, MissingKeyGivesPlaceholderAndReportOnce) {
    testing::internal::CaptureStdout();
    for (int shown = 0; shown < 3; ++shown)
        EXPECT_EQ(QVLocalizedString("onlyVariant", "a comment", "Pane.cpp", 42), "L10n(onlyVariant)");
    EXPECT_EQ(QVLocalizedString("onlyVariant", "a comment", "Other.cpp", 7), "L10n(onlyVariant)");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countIn(out, "!!! MISSING `l10n` [en] Pane.cpp:42 =>\n|\n\"onlyVariant\" = \"onlyVariant\";\n|"), 1) << out;
    EXPECT_EQ(countIn(out, "!!! MISSING `l10n` [en] Other.cpp:7 =>"), 1) << out;
}

TEST(QVLocalizedString, ReportNamesTheObjectAndEscapesTheLine) {
    testing::internal::CaptureStdout();
    QVReportMissingLocalizedString("a/b", "Say \"hi\"\nnow", "", "NSButton", "ignored.cpp", 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countIn(out, "!!! MISSING `l10n` [en] NSButton =>\n|\n\"a/b\" = \"Say \\\"hi\\\"\\nnow\";\n|"), 1) << out;
    EXPECT_EQ(countIn(out, "ignored.cpp"), 0);
}

TEST(QVL10nPolishCheck, OneHintPerFault) {
    struct Case {
        const char* text;
        int quotes, apostrophes, dots;
    } cases[] = {{"Plain text", 0, 0, 0}, {"It's done..", 0, 1, 1}, {"Say \"x\"", 1, 0, 0}, {"Wait\u2026", 0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        testing::internal::CaptureStdout();
        QVL10nPolishCheck("k", c.text);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(countIn(out, "l10n polish use pretty quotes"), c.quotes);
        EXPECT_EQ(countIn(out, "l10n polish use actual apostrophe"), c.apostrophes);
        EXPECT_EQ(countIn(out, "l10n polish use proper dots"), c.dots);
    }
}

TEST(QVL10nEscapeForStrings, LineFeedsAndQuotes) {
    EXPECT_EQ(QVL10nEscapeForStrings("a\"b\nc\\d"), "a\\\"b\\nc\\d");
    EXPECT_EQ(QVL10nEscapeForStrings(""), "");
}

TEST(QVL10nLoadStringsAtURL, FailuresAreLoggedAndReported) {
    QVCrashReporterLogClear();
    QVError error;
    EXPECT_FALSE(QVL10nLoadStringsAtURL("/nonexistent/Localizable.strings", &error));
    EXPECT_EQ(error.domain, "QVL10n");
    const auto lines = QVCrashReporterLogLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("failed to load data err: ") != std::string::npos; }));
}

}  // namespace
