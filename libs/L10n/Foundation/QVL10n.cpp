#include "QVL10n.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/Bundle.h>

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
