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
