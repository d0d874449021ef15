#include "XRAppProfileSystem.h"

#include "XRWorkspaceSystem.h"

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/Bundle.h>

#include <algorithm>
#include <system_error>

namespace {

// Profile files are a few kilobytes; anything far larger is not one of ours.
constexpr Platform::Plist::ReadLimits kProfileLimits{4u << 20, 32, 200'000};

std::shared_ptr<QVDictionaryProperty> makeProfiles(const std::string& identifier) {
    const auto paths = XRAppProfileSystem::builtInAppProfilesPaths(Platform::Bundle::main().resourcePath());
    return QVDictionaryProperty::initWithIdentifierTruthStorageDictionaryObjectClassDefaultPlistValue(
        identifier, QVRuntimePropertyTruthClient, QVRuntimePropertyStoragePersistent,
        QVRuntimeSystem::systemClass<XRRuntimeAppProfile>(), XRAppProfileSystem::profilesDefaultPlistValue(paths));
}

std::shared_ptr<XRRuntimeAppProfile> asProfile(const std::shared_ptr<QVRuntimeObject>& object) {
    return std::dynamic_pointer_cast<XRRuntimeAppProfile>(object);
}

}  // namespace

XRAppProfileSystem::XRAppProfileSystem(Construct construct, std::string identifier)
    : QVRuntimeSystem(construct, std::move(identifier)),
      defaultProfile_(QVRuntimeSystem::initWithIdentifier<XRRuntimeAppProfile>("default")),
      profiles_(this, "profiles", makeProfiles) {
    defaultProfile_->setReadOnly(true);
}

void XRAppProfileSystem::childrenDidSetUp() {
    QVLogAssert(profiles() != nullptr, "profiles is nil");
}

std::vector<std::filesystem::path> XRAppProfileSystem::builtInAppProfilesPaths(const std::filesystem::path& resourceFolder) {
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(resourceFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("XRAppProfile.default") || !name.starts_with("XRAppProfile.") || !name.ends_with(".plist"))
            continue;
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

QVPlistValue XRAppProfileSystem::profilesDefaultPlistValue(const std::vector<std::filesystem::path>& paths) {
    Platform::Plist::Dictionary result;
    for (const auto& path : paths) {
        auto file = Platform::Plist::readFile(path, nullptr, kProfileLimits);
        auto* profileDict = file ? file->dictionary() : nullptr;
        if (!profileDict) {
            QVLogError("Failed to load %@", path.string());
            continue;
        }
        std::optional<Platform::Plist::Value> aliases;
        if (auto node = profileDict->extract("QVProfileAlias")) {
            aliases = std::move(node.mapped());
            QVLogAssertText(aliases->isArray(), "[aliasIdentifiers isKindOfClass:[NSArray class]]", "expected NSArray");
        }
        const size_t resultCount = result.size();
        const size_t profileDictCount = profileDict->size();
        for (const auto& [key, profile] : *profileDict) result[key] = profile;
        QVLogAssertText(result.size() == resultCount + profileDictCount, "result.count == resultCount+profileDictCount",
                        "something went from in the merge for %@", path.string());
        if (aliases && aliases->isArray()) {
            QVLogAssertText(profileDict->size() == 1, "allKeys.count == 1", "expected only app profile key per file");
            if (profileDict->empty()) continue;
            const auto& profile = profileDict->begin()->second;
            for (const auto& alias : *aliases->array()) {
                if (const auto* aliasIdentifier = alias.string()) result[*aliasIdentifier] = profile;
            }
        }
    }
    return Platform::Plist::Value(std::move(result));
}

std::shared_ptr<XRRuntimeAppProfile> XRAppProfileSystem::builtInProfile(const std::string& identifier) const {
    const auto defaults = profiles()->defaultValue();
    if (!defaults) return nullptr;
    const auto it = defaults->find(identifier);
    return it == defaults->end() ? nullptr : asProfile(it->second);
}

std::shared_ptr<XRRuntimeAppProfile> XRAppProfileSystem::appProfileForIdentifier(
    const std::optional<std::string>& identifier) const {
    if (!identifier) return defaultProfile_;
    if (const auto current = profiles()->value()) {
        const auto it = current->find(*identifier);
        if (it != current->end()) {
            if (auto profile = asProfile(it->second)) return profile;
        }
    }
    if (auto builtIn = builtInProfile(*identifier)) return builtIn;
    return defaultProfile_;
}

std::shared_ptr<XRRuntimeAppProfile> XRAppProfileSystem::mutableAppProfileForIdentifier(
    const std::optional<std::string>& identifier) {
    if (!identifier) {
        QVLogAssertText(false, "identifier", "identifier is nil");
        return nullptr;
    }
    auto current = profiles()->value().value_or(QVDictionaryProperty::Objects{});
    const auto it = current.find(*identifier);
    if (it != current.end()) {
        if (auto profile = asProfile(it->second)) return profile;
    }
    auto source = builtInProfile(*identifier);
    if (!source) source = defaultProfile_;
    auto copy = asProfile(source->copy());
    copy->setReadOnly(false);
    current[*identifier] = copy;
    profiles()->setValue(current);
    return copy;
}

void XRAppProfileSystem::resetToDefaultAppProfileForIdentifier(const std::optional<std::string>& identifier) {
    if (!identifier) return;
    auto current = profiles()->value();
    if (!current || !current->erase(*identifier)) return;
    profiles()->setValue(current);
}

std::string XRAppProfileSystem::activeAppProfileIdentifier() const {
    if (QuillonVireo()) {
        if (const auto workspace = std::dynamic_pointer_cast<XRWorkspaceSystem>(parent())) {
            return workspace->frontmostApp()->appID();
        }
        return XRRuntimeAppGenericIdentifier;
    }
    return QVIdentityAppName();
}

std::shared_ptr<XRRuntimeAppProfile> XRAppProfileSystem::activeAppProfile() const {
    return appProfileForIdentifier(activeAppProfileIdentifier());
}
