// The display product's process, German first: the ".nexel" variant of the German table wins,
// keys missing from it come from the English table.
#include <L10n/QVL10n.h>
#include <L10n/QVLocalizedString.h>

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVCrashReporterLog.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

bool logged(std::string_view ending) {
    const auto lines = QVCrashReporterLogLines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.ends_with(ending); });
}

TEST(QVLocalizedStringNexel, VariantOfTheActiveLanguageWins) {
    ASSERT_TRUE(NexelView());
    EXPECT_EQ(QVL10nActiveLanguage(), "de");
    bool usedVariant = false;
    EXPECT_EQ(QVLocalizedStringLookup("title", &usedVariant), "Anzeigetitel");
    EXPECT_TRUE(usedVariant);
    EXPECT_EQ(QVLocalizedStringLookup("marked", &usedVariant), "Markiert");
    EXPECT_FALSE(usedVariant);
}

TEST(QVLocalizedStringNexel, EnglishFallbackThenPlaceholder) {
    QVCrashReporterLogClear();
    EXPECT_EQ(QVLocalizedString("englishOnly"), "Only in English");
    EXPECT_TRUE(logged("Reverting to English for l10n: `englishOnly`"));
    EXPECT_EQ(QVLocalizedString("nowhere"), "L10n(nowhere)");
    EXPECT_TRUE(logged("l10n: `nowhere` missing from English strings, cannot recover"));
}

}  // namespace

TEST(QVL10nValidateStrings, ListsKeysMissingFromAndUnknownToEnglish) {
    QVCrashReporterLogClear();
    QVL10nValidateStrings();
    const auto lines = QVCrashReporterLogLines();
    auto holds = [&](std::string_view text) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_EQ(holds("Language [de] is missing these keys:\n|\n\n//Only in English\n"
                    "\"englishOnly\" = \"Only in English\";\n\n\n|\n"), 1);
    EXPECT_EQ(holds("\nLanguage [de] is unused keys: \n{(\n    marked,\n    marked.nexel,\n    title.nexel\n)}\n"), 1);
    EXPECT_EQ(holds("Language [en]"), 0);
}
