#pragma once
// A bundle: a folder holding "Info.plist" (XML or binary) and a "Resources" folder, optionally
// with "<language>.lproj/InfoPlist.strings" localizing info keys. A Bundle is immutable once
// made, so any thread may use it. The main bundle is $QV_MAIN_BUNDLE when set, else the folder
// "<executable name>.bundle" beside the executable; it exists even when that folder does not
// (with an empty info dictionary). Strings files may be UTF-8 or UTF-16 with a byte-order mark.
// The main bundle is never destroyed, so threads may use it while the process exits.
#include <Platform/PropertyList/PlistValue.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

class Bundle {
public:
    // Found once, thread-safely; stays valid for the life of the process.
    static Bundle& main();
    // nullptr when path is not a folder.
    static std::shared_ptr<Bundle> bundleWithPath(const std::filesystem::path& path);
    // The bundle of the library or program holding address: "<Name>.bundle" beside
    // "lib<Name>.so" (or beside the program, named after it); nullptr when there is none.
    static std::shared_ptr<Bundle> bundleForAddress(const void* address);
    // Makes main() answer the bundle at path from now on (an empty path finds it again as at
    // start). Bundles handed out before stay valid.
    static void setMainBundlePathForTesting(const std::filesystem::path& path);

    std::filesystem::path bundlePath() const { return path_; }
    // "CFBundleIdentifier" of the info dictionary, or empty.
    std::string bundleIdentifier() const;
    const Plist::Dictionary& infoDictionary() const { return info_; }
    // InfoPlist.strings of the user's language (from $LANGUAGE, $LC_ALL, $LC_MESSAGES, $LANG,
    // then "en" and "Base"); empty when there is none.
    const Plist::Dictionary& localizedInfoDictionary() const { return localizedInfo_; }
    // The localized value when there is one, else the info dictionary's; nullptr when absent.
    const Plist::Value* objectForInfoDictionaryKey(std::string_view key) const;
    std::filesystem::path resourcePath() const { return path_ / "Resources"; }
    // "Resources/<name>.<ext>" (or just name when ext is empty), then the same in the language
    // folders; nullptr-like nullopt when missing or when name/ext would leave the bundle.
    std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view ext) const;

    explicit Bundle(std::filesystem::path path);

private:
    std::filesystem::path path_;
    Plist::Dictionary info_;
    Plist::Dictionary localizedInfo_;
    std::vector<std::string> languages_;  // lproj folder names to search, best first
};

}  // namespace Platform
