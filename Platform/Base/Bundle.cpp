#include "Bundle.h"

#include "Folders.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

namespace Platform {

namespace {

constexpr size_t kMaxInfoFileBytes = 16u << 20;

// Never destroyed: a thread may still ask for the main bundle while the process exits.
std::mutex& mainMutex() {
    static std::mutex& m = *new std::mutex;
    return m;
}

// Every main bundle ever handed out, so references from main() stay valid; never destroyed.
std::vector<std::shared_ptr<Bundle>>& mainBundles() {
    static auto& bundles = *new std::vector<std::shared_ptr<Bundle>>;
    return bundles;
}

std::filesystem::path defaultMainBundlePath() {
    if (const char* env = std::getenv("QV_MAIN_BUNDLE"); env && *env) return env;
    const std::filesystem::path exe = executablePath();
    if (exe.empty()) return {};
    const auto beside = exe.parent_path() / (exe.filename().string() + ".bundle");
    // A program inside its bundle (the display driver in "NexelView.kext"): the folder whose
    // Info.plist names it as the bundle's executable.
    std::error_code ec;
    if (!std::filesystem::is_directory(beside, ec) && std::filesystem::is_regular_file(exe.parent_path() / "Info.plist", ec)) {
        const auto info = Plist::readFile(exe.parent_path() / "Info.plist", nullptr, Plist::ReadLimits{kMaxInfoFileBytes, 128, 1'000'000});
        const auto* dictionary = info ? info->dictionary() : nullptr;
        const auto executable = dictionary ? dictionary->find("CFBundleExecutable") : Plist::Dictionary::const_iterator{};
        if (dictionary && executable != dictionary->end() && executable->second.string() &&
            *executable->second.string() == exe.filename().string())
            return exe.parent_path();
    }
    return beside;
}

// Language names come from the environment and become folder names: letters, digits, '_'
// and '-' only.
bool isSafeLanguage(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    }
    return true;
}

std::vector<std::string> preferredLanguages() {
    std::vector<std::string> out;
    auto add = [&](std::string_view name) {
        if (!isSafeLanguage(name)) return;
        for (const auto& have : out)
            if (have == name) return;
        out.emplace_back(name);
    };
    auto addLocale = [&](std::string_view locale) {
        locale = locale.substr(0, locale.find_first_of(".@"));
        if (locale == "C" || locale == "POSIX") return;
        add(locale);
        add(locale.substr(0, locale.find('_')));
    };
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string_view rest = list;
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            addLocale(rest.substr(0, colon));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* v = std::getenv(name); v && *v) {
            addLocale(v);
            break;
        }
    }
    add("en");
    add("Base");
    return out;
}

std::optional<Plist::Dictionary> readStringsFile(const std::filesystem::path& path, std::string* error) {
    auto bytes = Plist::readFileBytes(path, kMaxInfoFileBytes, error);
    if (!bytes) return std::nullopt;
    return Plist::readStrings(*bytes, error, Plist::ReadLimits{kMaxInfoFileBytes, 128, 1'000'000});
}

// "libName.so.1" → "Name"; a program's file name as it is.
std::string bundleNameOf(const std::filesystem::path& file) {
    std::string name = file.filename().string();
    if (const size_t so = name.find(".so"); so != std::string::npos && name.starts_with("lib")) name = name.substr(3, so - 3);
    return name;
}

bool leavesFolder(std::string_view part) {
    if (part.starts_with('/')) return true;
    for (const auto& component : std::filesystem::path(part))
        if (component == "..") return true;
    return false;
}

}  // namespace

Bundle::Bundle(std::filesystem::path path) : path_(std::move(path)), languages_(preferredLanguages()) {
    const auto infoPath = path_ / "Info.plist";
    std::error_code ec;
    if (std::filesystem::exists(infoPath, ec)) {
        std::string error;
        auto info = Plist::readFile(infoPath, &error, Plist::ReadLimits{kMaxInfoFileBytes, 128, 1'000'000});
        if (info && info->isDictionary()) info_ = std::move(*info->dictionary());
        else std::fprintf(stderr, "Bundle: ignoring %s: %s\n", infoPath.c_str(), info ? "not a dictionary" : error.c_str());
    }
    for (const auto& language : languages_) {
        const auto stringsPath = resourcePath() / (language + ".lproj") / "InfoPlist.strings";
        if (!std::filesystem::exists(stringsPath, ec)) continue;
        std::string error;
        if (auto strings = readStringsFile(stringsPath, &error)) localizedInfo_ = std::move(*strings);
        else std::fprintf(stderr, "Bundle: ignoring %s: %s\n", stringsPath.c_str(), error.c_str());
        break;
    }
}

Bundle& Bundle::main() {
    std::lock_guard lock(mainMutex());
    auto& bundles = mainBundles();
    if (bundles.empty()) bundles.push_back(std::make_shared<Bundle>(defaultMainBundlePath()));
    return *bundles.back();
}

void Bundle::setMainBundlePathForTesting(const std::filesystem::path& path) {
    auto bundle = std::make_shared<Bundle>(path.empty() ? defaultMainBundlePath() : path);
    std::lock_guard lock(mainMutex());
    mainBundles().push_back(std::move(bundle));
}

std::shared_ptr<Bundle> Bundle::bundleWithPath(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) return nullptr;
    return std::make_shared<Bundle>(path);
}

std::shared_ptr<Bundle> Bundle::bundleForAddress(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return nullptr;
    std::error_code ec;
    const auto file = std::filesystem::canonical(info.dli_fname, ec);
    if (ec) return nullptr;
    return bundleWithPath(file.parent_path() / (bundleNameOf(file) + ".bundle"));
}

std::string Bundle::bundleIdentifier() const {
    auto it = info_.find("CFBundleIdentifier");
    if (it == info_.end() || !it->second.string()) return {};
    return *it->second.string();
}

const Plist::Value* Bundle::objectForInfoDictionaryKey(std::string_view key) const {
    const std::string k(key);
    if (auto it = localizedInfo_.find(k); it != localizedInfo_.end()) return &it->second;
    if (auto it = info_.find(k); it != info_.end()) return &it->second;
    return nullptr;
}

std::optional<std::filesystem::path> Bundle::pathForResource(std::string_view name, std::string_view ext) const {
    if (ext.starts_with('.')) ext.remove_prefix(1);
    if (name.empty() || leavesFolder(name) || ext.find('/') != std::string_view::npos) return std::nullopt;
    std::string file(name);
    if (!ext.empty()) file += "." + std::string(ext);
    std::error_code ec;
    if (auto p = resourcePath() / file; std::filesystem::is_regular_file(p, ec)) return p;
    for (const auto& language : languages_) {
        if (auto p = resourcePath() / (language + ".lproj") / file; std::filesystem::is_regular_file(p, ec)) return p;
    }
    return std::nullopt;
}

}  // namespace Platform
