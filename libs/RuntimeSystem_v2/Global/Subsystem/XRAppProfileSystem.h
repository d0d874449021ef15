#pragma once
// global.workspace.appProfileRepository: the tablet's shortcut profiles by application. Exists in
// the classic and top tablet editions only. The built-in profiles come from the main bundle's
// "XRAppProfile.<name>.plist" resources (not the edition defaults, "XRAppProfile.default*"),
// read once when the repository is made, in sorted file-name order so the later file wins alike
// everywhere. The tablet owns `profiles` (synced and stored); `defaultProfile` is read-only.
// Thread-safe as any runtime system; lookups and changes normally run on the main thread.
#include <RuntimeSystem_v2/QVDictionaryProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>
#include <RuntimeSystem_v2/XRRuntimeAppProfile.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class XRAppProfileSystem : public QVRuntimeSystem {
public:
    XRAppProfileSystem(Construct construct, std::string identifier);

    std::shared_ptr<QVDictionaryProperty> profiles() const { return profiles_.get(); }
    std::shared_ptr<XRRuntimeAppProfile> defaultProfile() const { return defaultProfile_; }

    // The current profile under identifier, else the built-in one, else defaultProfile. Never null.
    std::shared_ptr<XRRuntimeAppProfile> appProfileForIdentifier(const std::optional<std::string>& identifier) const;
    // A writable profile under identifier, added to `profiles` when it was not there; null (logged)
    // for no identifier.
    std::shared_ptr<XRRuntimeAppProfile> mutableAppProfileForIdentifier(const std::optional<std::string>& identifier);
    // Drops identifier's entry from `profiles`, so lookups fall back to the built-in profile.
    void resetToDefaultAppProfileForIdentifier(const std::optional<std::string>& identifier);
    // Top edition: the frontmost application's appID; any other edition: QVIdentityAppName().
    std::string activeAppProfileIdentifier() const;
    std::shared_ptr<XRRuntimeAppProfile> activeAppProfile() const;

    // The built-in profile files of a resource folder: its regular files named "XRAppProfile.*.plist"
    // except "XRAppProfile.default*", sorted by name.
    static std::vector<std::filesystem::path> builtInAppProfilesPaths(const std::filesystem::path& resourceFolder);
    // The files merged into one dictionary of profiles by identifier, aliases applied.
    static QVPlistValue profilesDefaultPlistValue(const std::vector<std::filesystem::path>& paths);

protected:
    void childrenDidSetUp() override;

private:
    std::shared_ptr<XRRuntimeAppProfile> builtInProfile(const std::string& identifier) const;

    std::shared_ptr<XRRuntimeAppProfile> defaultProfile_;
    QVRuntimeChild<QVDictionaryProperty> profiles_;
};
