#include "QVLocalizedString.h"

#include "QVL10n.h"

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVFirstTimeKeys.h>
#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/Bundle.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

namespace Plist = Platform::Plist;

// What a table answers for a key it does not have.
constexpr std::string_view kMissingMarker = "!!! MISSING `l10n` !!!";

std::string lookupOrMarker(const Plist::Dictionary& table, const std::string& key) {
    auto it = table.find(key);
    if (it == table.end() || !it->second.string()) return std::string(kMissingMarker);
    return *it->second.string();
}

// The active bundle's table, read again only when the active table changes (tests may also
// point the main bundle elsewhere).
std::shared_ptr<const Plist::Dictionary> activeTable() {
    struct Cache {
        std::filesystem::path bundlePath;
        uint64_t generation = 0;
        std::shared_ptr<const Plist::Dictionary> table;
    };
    static std::mutex& mutex = *new std::mutex;
    static Cache& cache = *new Cache;
    // The generation first: a change between the two reads only makes the next call read again.
    const uint64_t generation = QVL10nActiveTableGeneration();
    const auto bundle = QVL10nActiveBundle();
    std::lock_guard lock(mutex);
    if (!cache.table || cache.bundlePath != bundle->bundlePath() || cache.generation != generation) {
        Plist::Dictionary table;
        if (auto path = bundle->pathForResource("Localizable", "strings"))
            table = QVL10nLoadStringsAtURL(*path).value_or(Plist::Dictionary{});
        cache = {bundle->bundlePath(), generation, std::make_shared<const Plist::Dictionary>(std::move(table))};
    }
    return cache.table;
}

std::string editionVariantFormat() {
    if (QuillonVireo()) return "%@.vireo";
    if (NexelView()) return "%@.nexel";
    return {};
}

}  // namespace

std::optional<std::string> QVLocalizedStringLookupInTables(const QVL10nLookupTables& tables, std::string_view key,
                                                           bool* outUsedVariant) {
    if (outUsedVariant) *outUsedVariant = false;
    static const Plist::Dictionary kEmpty;
    const Plist::Dictionary& table = tables.table ? *tables.table : kEmpty;
    const std::string plainKey(key);

    std::optional<std::string> text;
    if (!tables.variantFormat.empty()) {
        std::string variant = lookupOrMarker(table, QVStringWithFormat(std::string_view(tables.variantFormat), plainKey));
        if (variant.find(kMissingMarker) == std::string::npos) {
            if (outUsedVariant) *outUsedVariant = true;
            text = std::move(variant);
        }
    }
    if (!text) {
        std::string plain = lookupOrMarker(table, plainKey);
        if (plain == kMissingMarker) {
            if (tables.language == "en") return std::nullopt;
            const Plist::Dictionary& english = tables.english ? *tables.english : QVL10nEnglishStrings();
            std::string fallback = lookupOrMarker(english, plainKey);
            if (fallback == kMissingMarker) {
                QVLogError("l10n: `%@` missing from English strings, cannot recover", plainKey);
                return std::nullopt;
            }
            QVLogError("Reverting to English for l10n: `%@`", plainKey);
            return fallback;
        }
        text = std::move(plain);
    }
    QVL10nPolishCheck(key, *text);
    return text;
}

std::optional<std::string> QVLocalizedStringLookup(std::string_view key, bool* outUsedVariant) {
    static const std::string variantFormat = editionVariantFormat();
    const auto table = activeTable();
    QVL10nLookupTables tables;
    tables.table = table.get();
    tables.language = QVL10nActiveLanguage();
    tables.variantFormat = variantFormat;
    return QVLocalizedStringLookupInTables(tables, key, outUsedVariant);
}

std::string QVLocalizedString(std::string_view key, std::string_view comment, const char* sourceFile, int line) {
    if (auto text = QVLocalizedStringLookup(key)) return *std::move(text);
    QVReportMissingLocalizedString(key, key, comment, std::nullopt, sourceFile, line);
    return QVStringWithFormat("L10n(%@)", key);
}

void QVReportMissingLocalizedString(std::string_view key, std::string_view value, std::string_view /*comment*/,
                                    std::optional<std::string_view> objectClassName, const char* sourceFile, int line) {
    std::string message = QVStringWithFormat("!!! MISSING `l10n` [%@]", QVL10nCurrentLocaleLanguageCode());
    if (objectClassName) message += QVStringWithFormat(" %@", *objectClassName);
    else if (sourceFile) message += QVStringWithFormat(" %s:%d", sourceFile, line);
    message += " =>\n|\n";
    message += QVStringWithFormat("\"%@\" = \"%@\";", QVL10nEscapeForStrings(key), QVL10nEscapeForStrings(value));
    message += "\n|";
    // Once per report: a string shown again and again is missing once.
    if (QVLogFirstTimeFor(message)) QVLogInfo("%@", message);
}

void QVL10nPolishCheck(std::string_view key, std::string_view text) {
    if (text.find('"') != std::string_view::npos)
        QVLogInfo("l10n polish use pretty quotes [ \u201C \u201D ] %@:\n|\n %@\n|\n", key, text);
    if (text.find('\'') != std::string_view::npos)
        QVLogInfo("l10n polish use actual apostrophe [ \u2019 ] %@:\n|\n %@\n|\n", key, text);
    if (text.find("..") != std::string_view::npos)
        QVLogInfo("l10n polish use proper dots [ \u2026 ] %@:\n|\n %@\n|\n", key, text);
}

std::string QVL10nEscapeForStrings(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    return out;
}

std::string QVL10nCurrentLocaleLanguageCode() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string_view locale = value;
        locale = locale.substr(0, locale.find_first_of(".@_"));
        if (locale.empty() || locale == "C" || locale == "POSIX") break;
        return std::string(locale);
    }
    return "en";
}

std::string QVL10nPreferredLanguage() {
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string_view languages = list;
        return std::string(languages.substr(0, languages.find(':')));
    }
    return QVL10nCurrentLocaleLanguageCode();
}
