#include "JXLauncherPreferences.h"

#include "JXConstants.h"

#include <CorvexFoundation/QVGeometry.h>
#include <Platform/Base/Folders.h>
#include <Platform/Base/NotificationCenter.h>

namespace {
constexpr const char* kRetinaKey = "retinaEnabledForClientScreenSize";
constexpr const char* kHasSetupKey = "hasSetupNexel";
constexpr const char* kFirmwareKey = "nexelNeedsFirmwareUpdate";
constexpr const char* kServiceDisabledKey = "serviceDisabled";
constexpr const char* kSoundsDisabledKey = "soundEffectsDisabled";
constexpr const char* kLaunchPathKey = "launchPath";
constexpr const char* kLaunchIdentifierKey = "launchBundleIdentifier";
constexpr const char* kNativeIdentityKey = "hostNativeIdentity";
}  // namespace

JXLauncherPreferences& JXLauncherPreferences::defaultPreferences() {
    // Never destroyed: the agent's and the program's threads may read it while the process exits.
    static JXLauncherPreferences* preferences =
        new JXLauncherPreferences(Platform::userLibraryPath(Platform::LibraryFolder::Preferences) / FileName);
    return *preferences;
}

JXLauncherPreferences::JXLauncherPreferences(std::filesystem::path file) : defaults_(std::move(file), {}) {}

bool JXLauncherPreferences::boolValue(const char* key) {
    defaults_.synchronize();
    return defaults_.boolForKey(key);
}

void JXLauncherPreferences::setValue(const char* key, std::optional<Platform::Plist::Value> value) {
    if (value) {
        defaults_.setObjectForKey(std::move(*value), key);
    } else {
        defaults_.removeObjectForKey(key);
    }
    defaults_.synchronize();
}

bool JXLauncherPreferences::retinaEnabledForClientScreenSize(Platform::Size size) {
    defaults_.synchronize();
    const auto sizes = defaults_.dictionaryForKey(kRetinaKey);
    if (!sizes) return false;
    const auto it = sizes->find(QVStringFromSize(size));
    return it != sizes->end() && it->second.boolValue().value_or(false);
}

void JXLauncherPreferences::setRetinaEnabledForClientScreenSize(bool enabled, Platform::Size size) {
    defaults_.synchronize();
    Platform::Plist::Dictionary sizes = defaults_.dictionaryForKey(kRetinaKey).value_or(Platform::Plist::Dictionary{});
    sizes.insert_or_assign(QVStringFromSize(size), Platform::Plist::Value(enabled));
    setValue(kRetinaKey, Platform::Plist::Value(std::move(sizes)));
    Platform::NotificationCenter::defaultCenter().post(RetinaDidChangeNotification, this);
}

void JXLauncherPreferences::disableRetinaForAllClientScreenSizes() {
    setValue(kRetinaKey, std::nullopt);
    Platform::NotificationCenter::defaultCenter().post(RetinaDidChangeNotification, this);
}

bool JXLauncherPreferences::hasSetupNexel() { return boolValue(kHasSetupKey); }
void JXLauncherPreferences::setHasSetupNexel(bool value) { setValue(kHasSetupKey, Platform::Plist::Value(value)); }
bool JXLauncherPreferences::nexelNeedsFirmwareUpdate() { return boolValue(kFirmwareKey); }
void JXLauncherPreferences::setNexelNeedsFirmwareUpdate(bool value) { setValue(kFirmwareKey, Platform::Plist::Value(value)); }
bool JXLauncherPreferences::serviceDisabled() { return boolValue(kServiceDisabledKey); }
void JXLauncherPreferences::setServiceDisabled(bool value) { setValue(kServiceDisabledKey, Platform::Plist::Value(value)); }
bool JXLauncherPreferences::soundEffectsDisabled() { return boolValue(kSoundsDisabledKey); }
void JXLauncherPreferences::setSoundEffectsDisabled(bool value) { setValue(kSoundsDisabledKey, Platform::Plist::Value(value)); }

std::string JXLauncherPreferences::launchPath() {
    defaults_.synchronize();
    auto path = defaults_.stringForKey(kLaunchPathKey);
    return path && !path->empty() ? *path : std::string(JXLauncherNoLaunchPath);
}

std::optional<std::string> JXLauncherPreferences::launchBundleIdentifier() {
    defaults_.synchronize();
    return defaults_.stringForKey(kLaunchIdentifierKey);
}

void JXLauncherPreferences::setLaunchProgram(std::optional<std::string> path, std::optional<std::string> bundleIdentifier) {
    if (path) {
        defaults_.setObjectForKey(Platform::Plist::Value(std::move(*path)), kLaunchPathKey);
    } else {
        defaults_.removeObjectForKey(kLaunchPathKey);
    }
    setValue(kLaunchIdentifierKey,
             bundleIdentifier ? std::optional<Platform::Plist::Value>(Platform::Plist::Value(std::move(*bundleIdentifier))) : std::nullopt);
}

int JXLauncherPreferences::hostNativeIdentity() {
    defaults_.synchronize();
    if (!defaults_.objectForKey(kNativeIdentityKey)) return 2;
    return static_cast<int>(defaults_.integerForKey(kNativeIdentityKey));
}

void JXLauncherPreferences::setHostNativeIdentity(int identity) {
    setValue(kNativeIdentityKey, Platform::Plist::Value(static_cast<int64_t>(identity)));
}
