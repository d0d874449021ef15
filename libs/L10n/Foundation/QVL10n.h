#pragma once
// The program's localisation tables: one strings file per language at
// "<resources>/<language>.lproj/Localizable.strings" of the main bundle.
//
// The active language and the English table are worked out once per process, thread-safely,
// and never refreshed. Every function may be called from any thread.
#include <Platform/Base/QVError.h>
#include <Platform/PropertyList/PlistValue.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The language whose table the main bundle uses: the ".lproj" folder holding the first
// "Localizable.strings" found in the user's preferred languages (then "en" and "Base"); "en"
// when the table is not localised or missing.
std::string QVL10nActiveLanguage();

// "<resources>/<language>.lproj/Localizable.strings" of the main bundle.
std::filesystem::path QVL10nStringsFilePathForLanguage(std::string_view language);

// The table of a language; none when it cannot be read (the failure is logged).
std::optional<Platform::Plist::Dictionary> QVL10nStringsForLanguage(std::string_view language);

// The English table, loaded on first use; empty when it cannot be read.
const Platform::Plist::Dictionary& QVL10nEnglishStrings();

// Reads a strings file (text "key" = "value"; pairs or any property-list dictionary). Logs
// "failed to load data err: %@" when the file cannot be read and "failed to read data err: %@"
// when it does not parse, fills error and returns none.
std::optional<Platform::Plist::Dictionary> QVL10nLoadStringsAtURL(const std::filesystem::path& url,
                                                                  QVError* error = nullptr);

// ---- Dynamic localisation ----
// A custom strings file, or a pseudo-localisation generated from the active table, can replace
// the main bundle's table. The generated bundle and tables live in QVL10nPrivateFolder(). The
// settings are user defaults, applied at start-up by QVL10nSetup; the active bundle is kept
// process-wide under a lock (lookups from any thread see one bundle or the other).
#include <Platform/Base/Bundle.h>

#include <memory>

inline constexpr const char* QVL10nDevStringsPathKey = "QVL10nDevStringsPath";
inline constexpr const char* QVL10nDoubleLengthKey = "QVL10nDoubleLength";
inline constexpr const char* QVL10nXxxKey = "QVL10nXxx";

// Start-up: applies the stored custom file, then double length, then "xxx" (which, applied
// last, wins). Does nothing when enabled is false.
void QVL10nSetup(bool enabled);

// Copies the file into a fresh generated bundle and makes that the active table. False (logged)
// when the path is empty, missing or a folder, or the bundle cannot be made; the previous
// active table then stays.
bool QVL10nUseCustomStringsFile(const std::filesystem::path& stringsFilePath);

// The stored custom file when it exists, else the main bundle's table of the active language.
std::filesystem::path QVL10nActiveStringsFileURL();

// Persists and applies a custom strings file; with none, forgets the setting (returns true).
bool QVL10nSetDevStringsFile(const std::optional<std::filesystem::path>& path);

// Stored flags, acting at the next start.
void QVL10nDoubleLengthSetEnabled(bool enabled);
void QVL10nXxxSetEnabled(bool enabled);
bool QVL10nDoubleLengthEnabled();
bool QVL10nXxxEnabled();

// Forgets the custom file and clears both flags.
void QVL10nReset();

// The active bundle: the generated one once a custom table is in force, else the main bundle.
std::shared_ptr<const Platform::Bundle> QVL10nActiveBundle();
bool QVL10nActiveBundleIsMain();
// Tests: the main bundle's table again.
void QVL10nResetActiveBundleForTesting();
// Bumped whenever the active table changes (readers cache by it).
uint64_t QVL10nActiveTableGeneration();

// True when path exists and is not a folder; else logs "String file doesnt exist at path: %@".
bool QVL10nStringsFileExists(const std::filesystem::path& path);
// The stored custom path when it passes QVL10nStringsFileExists.
std::optional<std::filesystem::path> QVL10nDevStringsFilePath();

// The generated pseudo-localisations of the table at url, written to "double.strings" and
// "xxx.strings" of the private folder; their paths (none without a private folder).
std::optional<std::filesystem::path> makeDoubleLengthStringsFromFile(const std::filesystem::path& url);
std::optional<std::filesystem::path> makeXxxStringsFromFile(const std::filesystem::path& url);

// ---- Dev-tool operations ----
inline constexpr const char* QVFastAnimationsKey = "QVFastAnimations";
inline constexpr const char* QVIncludeL10nKey = "IncludeL10n";
inline constexpr const char* QVL10nDevelopmentStateZeroResetNotification =
    "QVL10nDevelopmentStateZeroResetNotification";

// QVL10nSetDevStringsFile with the main bundle's own table of the language.
bool QVL10nSelectLanguage(std::string_view language);
// Removes QVFastAnimations when present, else sets it to true.
void QVL10nToggleFastAnimations();
// Posts QVL10nDevelopmentStateZeroResetNotification (no object).
void QVL10nResetStateZero();
// Removes every key of the persistent defaults, then sets IncludeL10n to true.
void QVL10nResetUserDefaults();
// The main bundle's localisations (its ".lproj" folders holding a table), sorted.
std::vector<std::string> QVL10nBundleLocalizations();

// Translators' check: logs, for every localisation other than English, the English keys it
// lacks (as pasteable strings-file lines) and the keys English does not have.
void QVL10nValidateStrings();
