#pragma once
// The lookup of every user-visible text by key in the main bundle's "Localizable" table.
//
// The edition's variant of a key ("<key>.vireo" in the top tablet edition, "<key>.nexel" in the
// display product) wins over the key itself; a key missing from the table of a language other
// than English is looked up in the English table; a key found nowhere gives the placeholder
// "L10n(<key>)" and a ready-to-paste report line in the log. Tables are read once per bundle and
// kept; every function may be called from any thread.
#include <Platform/PropertyList/PlistValue.h>

#include <optional>
#include <string>
#include <string_view>

// The text for key, never empty-handed: the placeholder "L10n(<key>)" when it is missing. The
// comment is for translators only.
std::string QVLocalizedString(std::string_view key, std::string_view comment = {}, const char* sourceFile = nullptr,
                              int line = 0);
#define QVLocalizedStringHere(key, comment) QVLocalizedString((key), (comment), __FILE__, __LINE__)

// The text behind QVLocalizedString, or none when missing. outUsedVariant (optional) is set to
// whether the edition's variant supplied the text.
std::optional<std::string> QVLocalizedStringLookup(std::string_view key, bool* outUsedVariant = nullptr);

// The same lookup over given tables: what QVLocalizedStringLookup runs with the main bundle's
// table, the active language, the edition's variant format and the English table.
struct QVL10nLookupTables {
    const Platform::Plist::Dictionary* table = nullptr;    // none: an empty table
    const Platform::Plist::Dictionary* english = nullptr;  // none: QVL10nEnglishStrings()
    std::string language = "en";
    std::string variantFormat;  // "%@.vireo", "%@.nexel" or empty for no variant
};
std::optional<std::string> QVLocalizedStringLookupInTables(const QVL10nLookupTables& tables, std::string_view key,
                                                           bool* outUsedVariant = nullptr);

// Logs the missing-key report at Info level: "!!! MISSING `l10n` [<locale language>]", then the
// asking object's class name or " <file>:<line>", then " =>\n|\n", the strings-file line
// "\"<key>\" = \"<value>\";" and "\n|". The same report is logged once per process.
void QVReportMissingLocalizedString(std::string_view key, std::string_view value, std::string_view comment,
                                    std::optional<std::string_view> objectClassName, const char* sourceFile, int line);

// Logs typographic hints for a found text (straight quotes, straight apostrophes, "..").
void QVL10nPolishCheck(std::string_view key, std::string_view text);

// The text with line feeds written as "\n" and double quotes as "\"", for a strings-file line.
std::string QVL10nEscapeForStrings(std::string_view text);

// The language code of the user's current locale ("en" for the C and POSIX locales).
std::string QVL10nCurrentLocaleLanguageCode();

// The user's first preferred language: the first entry of $LANGUAGE, else the current locale's.
std::string QVL10nPreferredLanguage();
