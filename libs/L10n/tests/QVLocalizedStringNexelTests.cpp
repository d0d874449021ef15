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
