#include "QVL10n.h"

#include "QVL10nFiles.h"
#include "QVLocalizedString.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/Bundle.h>
#include <Platform/Base/NotificationCenter.h>
#include <Platform/Base/UserDefaults.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <mutex>

namespace {

namespace Plist = Platform::Plist;

// Tables are small text files; anything larger is not one of ours.
constexpr size_t kMaxStringsFileBytes = 8u << 20;
constexpr Plist::ReadLimits kStringsLimits{kMaxStringsFileBytes, 16, 1'000'000};

constexpr std::string_view kTableFile = "Localizable.strings";
constexpr std::string_view kLprojSuffix = ".lproj";

}  // namespace

std::string QVL10nActiveLanguage() {
    static const std::string language = [] {
        const auto table = Platform::Bundle::main().pathForResource("Localizable", "strings");
        if (table) {
            const std::string folder = table->parent_path().filename().string();
            if (folder.size() > kLprojSuffix.size() && folder.ends_with(kLprojSuffix))
                return folder.substr(0, folder.size() - kLprojSuffix.size());
        }
        return std::string("en");
    }();
    return language;
}

std::filesystem::path QVL10nStringsFilePathForLanguage(std::string_view language) {
    return Platform::Bundle::main().resourcePath() / (std::string(language) + std::string(kLprojSuffix)) /
           std::string(kTableFile);
}

std::optional<Plist::Dictionary> QVL10nStringsForLanguage(std::string_view language) {
    return QVL10nLoadStringsAtURL(QVL10nStringsFilePathForLanguage(language));
}

const Plist::Dictionary& QVL10nEnglishStrings() {
    static const Plist::Dictionary& strings =
        *new Plist::Dictionary(QVL10nStringsForLanguage("en").value_or(Plist::Dictionary{}));
    return strings;
}

std::optional<Plist::Dictionary> QVL10nLoadStringsAtURL(const std::filesystem::path& url, QVError* error) {
    std::string reason;
    auto bytes = Plist::readFileBytes(url, kMaxStringsFileBytes, &reason);
    if (!bytes) {
        QVError failure{"QVL10n", 1, reason + ": " + url.string()};
        QVLogError("failed to load data err: %@", failure);
        if (error) *error = std::move(failure);
        return std::nullopt;
    }
    auto strings = Plist::readStrings(*bytes, &reason, kStringsLimits);
    if (!strings) {
        QVError failure{"QVL10n", 2, reason + ": " + url.string()};
        QVLogError("failed to read data err: %@", failure);
        if (error) *error = std::move(failure);
        return std::nullopt;
    }
    return strings;
}

namespace {

namespace fs = std::filesystem;

struct ActiveTable {
    std::mutex mutex;
    std::shared_ptr<const Platform::Bundle> bundle;  // none: the main bundle
    std::atomic<uint64_t> generation{0};
};

ActiveTable& activeTable() {
    static ActiveTable* shared = new ActiveTable;
    return *shared;
}

void setActiveBundle(std::shared_ptr<const Platform::Bundle> bundle) {
    ActiveTable& active = activeTable();
    std::lock_guard lock(active.mutex);
    active.bundle = std::move(bundle);
    active.generation.fetch_add(1);
}

Platform::UserDefaults& defaults() {
    return Platform::UserDefaults::standard();
}

// UTF-16 code units of UTF-8 text: one per code point, two beyond the basic plane.
size_t utf16Length(std::string_view text) {
    size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++units;  // a lead byte or ASCII
        if (c >= 0xF0) ++units;           // a four-byte sequence needs a surrogate pair
    }
    return units;
}

// Writes one generated table of the private folder, built line by line from the table at url.
std::optional<fs::path> writeGeneratedTable(const fs::path& url, const char* fileName,
                                            std::string (*line)(const std::string& key, const std::string& text),
                                            Plist::Dictionary* source) {
    auto folder = QVL10nPrivateFolder();
    if (!folder) {
        QVLogError("writeToURL failed with %@", std::string("no private folder"));
        return std::nullopt;
    }
    const Plist::Dictionary table = QVL10nLoadStringsAtURL(url).value_or(Plist::Dictionary{});
    std::string text;
    for (const auto& [key, value] : table)
        if (const auto* entry = value.string()) text += line(key, *entry);
    const fs::path out = *folder / fileName;
    QVError error;
    if (!QVL10nWriteFileAtomically(out, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), &error))
        QVLogError("writeToURL failed with %@", error);
    if (source) *source = table;
    return out;
}

std::string doubleLengthLine(const std::string& key, const std::string& text) {
    const std::string escaped = QVL10nEscapeForStrings(text);
    std::string copy = escaped;
    std::erase(copy, '%');
    return QVStringWithFormat("\"%@\" = \"%@%@\";\n", QVL10nEscapeForStrings(key), escaped, copy);
}

std::string xxxLine(const std::string& key, const std::string& text) {
    return QVStringWithFormat("\"%@\" = \"%@\";\n", QVL10nEscapeForStrings(key), std::string(utf16Length(text), 'X'));
}

// Generates a pseudo-localisation from the active strings file and makes it the active table.
void applyPseudoLocalisation(const char* banner, std::optional<fs::path> (*make)(const fs::path&)) {
    QVLogInfo("!!!!!");
    QVLogInfo("%@", banner);
    QVLogInfo("!!!!!");
    QVLogInfo("QVL10nActiveStringsFileURL: %@", QVL10nActiveStringsFileURL());
    const auto table = make(QVL10nActiveStringsFileURL());
    if (!table || !QVL10nUseCustomStringsFile(*table))
        QVLogError("QVL10nUseCustomStringsFile failed: %@", table.value_or(fs::path()));
}

}  // namespace

std::shared_ptr<const Platform::Bundle> QVL10nActiveBundle() {
    ActiveTable& active = activeTable();
    std::lock_guard lock(active.mutex);
    if (active.bundle) return active.bundle;
    // The main bundle lives for the process: a reference that owns nothing.
    return std::shared_ptr<const Platform::Bundle>(std::shared_ptr<void>(), &Platform::Bundle::main());
}

void QVL10nResetActiveBundleForTesting() {
    setActiveBundle(nullptr);
}

bool QVL10nActiveBundleIsMain() {
    ActiveTable& active = activeTable();
    std::lock_guard lock(active.mutex);
    return !active.bundle;
}

uint64_t QVL10nActiveTableGeneration() {
    return activeTable().generation.load();
}

bool QVL10nStringsFileExists(const fs::path& path) {
    std::error_code ec;
    if (!path.empty() && fs::exists(path, ec) && !fs::is_directory(path, ec)) return true;
    QVLogError("String file doesnt exist at path: %@", path);
    return false;
}

std::optional<fs::path> QVL10nDevStringsFilePath() {
    auto path = defaults().stringForKey(QVL10nDevStringsPathKey);
    if (!path || !QVL10nStringsFileExists(*path)) return std::nullopt;
    return fs::path(*path);
}

fs::path QVL10nActiveStringsFileURL() {
    if (auto path = defaults().stringForKey(QVL10nDevStringsPathKey)) {
        std::error_code ec;
        if (fs::is_regular_file(*path, ec)) return *path;
    }
    return QVL10nStringsFilePathForLanguage(QVL10nActiveLanguage());
}

bool QVL10nUseCustomStringsFile(const fs::path& stringsFilePath) {
    QVLogAssertText(!stringsFilePath.empty(), "stringsFilePath", "fileToPath is nil");
    std::error_code ec;
    if (stringsFilePath.empty() || !fs::exists(stringsFilePath, ec) || fs::is_directory(stringsFilePath, ec)) {
        QVLogError("String file doesnt exist at path: %@", stringsFilePath);
        return false;
    }
    QVError error;
    auto folder = QVL10nPrivateFolder(&error);
    if (!folder) {
        QVLogError("Failed to create dir %@", error);
        return false;
    }
    const fs::path bundlePath = *folder / "L10n.bundle";
    if (!QVL10nRemoveWithoutFollowingLinks(bundlePath, &error)) {
        QVLogError("failed to remove: %@", error);
        return false;
    }
    const fs::path resources = bundlePath / "Resources";
    fs::create_directories(resources, ec);
    if (ec) {
        QVLogError("Failed to create dir %@", resources);
        return false;
    }
    // Copied through a bounded read: the table is small text, never a device or a huge file.
    std::string reason;
    auto bytes = Plist::readFileBytes(stringsFilePath, kMaxStringsFileBytes, &reason);
    if (!bytes || !QVL10nWriteFileAtomically(resources / std::string(kTableFile), *bytes, &error)) {
        QVLogError("Failed to copy string file err: %@", bytes ? error : QVError{"QVL10n", 3, reason});
        return false;
    }
    auto bundle = Platform::Bundle::bundleWithPath(bundlePath);
    if (!bundle) {
        QVLogError("Failed to load bundle at %@", bundlePath);
        return false;
    }
    setActiveBundle(std::move(bundle));
    return true;
}

bool QVL10nSetDevStringsFile(const std::optional<fs::path>& path) {
    if (!path) {
        QVLogInfo("Resetting QVL10n");
        defaults().removeObjectForKey(QVL10nDevStringsPathKey);
        defaults().synchronize();
        return true;
    }
    if (!QVL10nStringsFileExists(*path)) return false;
    if (!QVL10nUseCustomStringsFile(*path)) {
        QVLogError("QVL10nUseCustomStringsFile failed: %@", *path);
        return false;
    }
    defaults().setObjectForKey(Plist::Value(path->string()), QVL10nDevStringsPathKey);
    defaults().synchronize();
    QVLogInfo("L10n pointing to: %@", *path);
    return true;
}

void QVL10nDoubleLengthSetEnabled(bool enabled) {
    defaults().setObjectForKey(Plist::Value(enabled), QVL10nDoubleLengthKey);
    defaults().synchronize();
    QVLogInfo("%d", int(enabled));
}

void QVL10nXxxSetEnabled(bool enabled) {
    defaults().setObjectForKey(Plist::Value(enabled), QVL10nXxxKey);
    defaults().synchronize();
    QVLogInfo("%d", int(enabled));
}

bool QVL10nDoubleLengthEnabled() {
    return defaults().boolForKey(QVL10nDoubleLengthKey);
}

bool QVL10nXxxEnabled() {
    return defaults().boolForKey(QVL10nXxxKey);
}

void QVL10nReset() {
    QVLogInfo("Resetting QVL10n");
    defaults().removeObjectForKey(QVL10nDevStringsPathKey);
    defaults().synchronize();
    QVL10nDoubleLengthSetEnabled(false);
    QVL10nXxxSetEnabled(false);
}

std::optional<fs::path> makeDoubleLengthStringsFromFile(const fs::path& url) {
    Plist::Dictionary source;
    auto out = writeGeneratedTable(url, "double.strings", doubleLengthLine, &source);
    if (!out) return std::nullopt;
    const size_t written = QVL10nLoadStringsAtURL(*out).value_or(Plist::Dictionary{}).size();
    QVLogAssertText(written == source.size(), "[verifiedDict count] == [srcDict count]",
                    "invalid double.strings file");
    return out;
}

std::optional<fs::path> makeXxxStringsFromFile(const fs::path& url) {
    return writeGeneratedTable(url, "xxx.strings", xxxLine, nullptr);
}

void QVL10nSetup(bool enabled) {
    if (!enabled) return;
    QVLogInfo("L10n dynamic localization enabled");
    if (auto path = QVL10nDevStringsFilePath(); path && !QVL10nUseCustomStringsFile(*path))
        QVLogError("QVL10nUseCustomStringsFile failed");
    if (QVL10nDoubleLengthEnabled())
        applyPseudoLocalisation("!!!!! l10n Double Length Enabled !!!!", makeDoubleLengthStringsFromFile);
    if (QVL10nXxxEnabled()) applyPseudoLocalisation("!!!!! l10n Xxx Enabled !!!!", makeXxxStringsFromFile);
    QVLogInfo("activeL10nFile: %@", QVL10nActiveStringsFileURL());
}

bool QVL10nSelectLanguage(std::string_view language) {
    return QVL10nSetDevStringsFile(QVL10nStringsFilePathForLanguage(language));
}

void QVL10nToggleFastAnimations() {
    if (defaults().objectForKey(QVFastAnimationsKey)) defaults().removeObjectForKey(QVFastAnimationsKey);
    else defaults().setObjectForKey(Plist::Value(true), QVFastAnimationsKey);
    defaults().synchronize();
}

void QVL10nResetStateZero() {
    Platform::NotificationCenter::defaultCenter().post(QVL10nDevelopmentStateZeroResetNotification);
}

void QVL10nResetUserDefaults() {
    Platform::UserDefaults& standard = defaults();
    // Pending changes first, so the file names every key of the domain.
    standard.synchronize();
    std::string reason;
    if (auto stored = Plist::readFile(standard.filePath(), &reason); stored && stored->dictionary())
        for (const auto& [key, value] : *stored->dictionary()) standard.removeObjectForKey(key);
    standard.setObjectForKey(Plist::Value(true), QVIncludeL10nKey);
    standard.synchronize();
}

std::vector<std::string> QVL10nBundleLocalizations() {
    std::vector<std::string> languages;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Platform::Bundle::main().resourcePath(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > kLprojSuffix.size() && name.ends_with(kLprojSuffix) &&
            fs::is_regular_file(entry.path() / std::string(kTableFile), ec))
            languages.push_back(name.substr(0, name.size() - kLprojSuffix.size()));
    }
    std::sort(languages.begin(), languages.end());
    return languages;
}

void QVL10nValidateStrings() {
    std::printf("QVL10nValidateStrings\n");
    std::fflush(stdout);
    QVError error;
    const auto english = QVL10nLoadStringsAtURL(QVL10nStringsFilePathForLanguage("en"), &error);
    if (!english) {
        QVLogError("Cannot load english .strings");
        return;
    }
    auto textOf = [](const Plist::Value& value) { return value.string() ? *value.string() : std::string(); };
    for (const std::string& language : QVL10nBundleLocalizations()) {
        if (language == "en") continue;
        const auto table = QVL10nStringsForLanguage(language).value_or(Plist::Dictionary{});
        std::string missing;
        for (const auto& [key, value] : *english) {  // the dictionary's order is the sorted order
            if (table.count(key)) continue;
            const std::string text = QVL10nEscapeForStrings(textOf(value));
            missing += QVStringWithFormat("//%@\n\"%@\" = \"%@\";\n\n", text, key, text);
        }
        if (!missing.empty())
            QVLogError("Language [%@] is missing these keys:%@", language, "\n|\n\n" + missing + "\n|\n");
        std::string unused;
        for (const auto& [key, value] : table)
            if (!english->count(key)) unused += (unused.empty() ? "{(\n    " : ",\n    ") + key;
        if (!unused.empty()) QVLogError("\nLanguage [%@] is unused keys: \n%@\n", language, unused + "\n)}");
    }
}
