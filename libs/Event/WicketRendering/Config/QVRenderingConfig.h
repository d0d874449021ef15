#pragma once
// How the tablet's gestures and pen are replayed while an application is frontmost: per gesture
// the replay style (trackpad, legacy, space key) and its tuning, and the pen clock's rate.
// Per-application entries come from the bundle's "QVRenderingConfigDefaults.plist", keyed by
// desktop ID (matched without regard to case), loaded once per process; "Default" serves every
// other application and "Legacy" the legacy mode. Configurations are plain values made fresh for
// each lookup. The loaded map is read-only after its thread-safe first load.
#include <Platform/PropertyList/PlistValue.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

using QVGestureType = uint64_t;
inline constexpr QVGestureType QVGestureTrackpadType = 0;
inline constexpr QVGestureType QVGestureLegacyType = 1;
inline constexpr QVGestureType QVGestureSpaceKeyPanType = 2;

// Modifier masks of legacy pinch.
inline constexpr uint32_t QVModifierKeyShift = 0x20000;
inline constexpr uint32_t QVModifierKeyControl = 0x40000;
inline constexpr uint32_t QVModifierKeyAlt = 0x80000;
inline constexpr uint32_t QVModifierKeyCommand = 0x100000;

class QVGestureConfig {
public:
    QVGestureType type() const { return type_; }
    void setType(QVGestureType type) { type_ = type; }
    double multiplier() const { return multiplier_; }
    void setMultiplier(double multiplier) { multiplier_ = multiplier; }
    uint64_t frameRate() const { return frameRate_; }
    void setFrameRate(uint64_t rate) { frameRate_ = rate; }
    bool operator==(const QVGestureConfig&) const = default;

private:
    QVGestureType type_ = QVGestureTrackpadType;
    double multiplier_ = 0;
    uint64_t frameRate_ = 0;
};

class QVPanGestureConfig : public QVGestureConfig {
public:
    bool silentPanBegin() const { return silentPanBegin_; }
    void setSilentPanBegin(bool value) { silentPanBegin_ = value; }
    bool disableMomentumScrolling() const { return disableMomentumScrolling_; }
    void setDisableMomentumScrolling(bool value) { disableMomentumScrolling_ = value; }
    bool disableBeginEndGestureEvents() const { return disableBeginEndGestureEvents_; }
    void setDisableBeginEndGestureEvents(bool value) { disableBeginEndGestureEvents_ = value; }
    bool operator==(const QVPanGestureConfig&) const = default;

private:
    bool silentPanBegin_ = false;
    bool disableMomentumScrolling_ = false;
    bool disableBeginEndGestureEvents_ = false;
};

class QVPinchGestureConfig : public QVGestureConfig {
public:
    uint32_t legacyModifierKey() const { return legacyModifierKey_; }
    void setLegacyModifierKey(uint32_t mask) { legacyModifierKey_ = mask; }
    bool operator==(const QVPinchGestureConfig&) const = default;

private:
    uint32_t legacyModifierKey_ = QVModifierKeyAlt;
};

class QVRotationGestureConfig : public QVGestureConfig {
public:
    uint64_t threshold() const { return threshold_; }
    void setThreshold(uint64_t threshold) { threshold_ = threshold; }
    bool operator==(const QVRotationGestureConfig&) const = default;

private:
    uint64_t threshold_ = 0;
};

class QVPenConfig {
public:
    int64_t clockRate() const { return clockRate_; }
    void setClockRate(int64_t rate) { clockRate_ = rate; }
    bool operator==(const QVPenConfig&) const = default;

private:
    int64_t clockRate_ = 0;
};

class QVRenderingConfig {
public:
    using AppsConfig = std::map<std::string, Platform::Plist::Dictionary>;

    // The application's entry, or the default configuration without one (or without an ID).
    static std::shared_ptr<QVRenderingConfig> renderingConfigForAppWithBundleIndentifier(
        const std::optional<std::string>& bundleIdentifier);
    static std::shared_ptr<QVRenderingConfig> legacyRenderingConfig();
    static std::shared_ptr<QVRenderingConfig> defaultRenderingConfig();
    // The loaded resource: lower-cased desktop ID → entry. Loaded on first use.
    static const AppsConfig& allAppsConfig();
    // The map a resource's contents give: each root key lower-cased (of keys equal but for case
    // the first in sorted order wins), each entry validated; entries that are not dictionaries
    // are left out. Reports "Failed to load %@" with the path when root is not a dictionary.
    static AppsConfig appsConfigFromPropertyList(const std::optional<Platform::Plist::Value>& root,
                                                 const std::optional<std::string>& path);
    // Logs the keys the entry should not have.
    static void validateAppConfig(const Platform::Plist::Dictionary& entry);

    // Pan and pinch multiplier 1, pinch modifier alt, everything else 0 / false, no label.
    QVRenderingConfig();
    // From one entry; values of the wrong type or out of range are logged and ignored.
    explicit QVRenderingConfig(const Platform::Plist::Dictionary& humanConfigDictionary);

    // The entry describing this configuration; with verbose false only what differs from a new
    // configuration.
    Platform::Plist::Dictionary humanConfigDictionaryVerbose(bool verbose) const;
    // The short entry as one line.
    std::string description() const;

    const QVPanGestureConfig& panConfig() const { return panConfig_; }
    QVPanGestureConfig& panConfig() { return panConfig_; }
    void setPanConfig(const QVPanGestureConfig& config) { panConfig_ = config; }
    const QVPinchGestureConfig& pinchConfig() const { return pinchConfig_; }
    QVPinchGestureConfig& pinchConfig() { return pinchConfig_; }
    void setPinchConfig(const QVPinchGestureConfig& config) { pinchConfig_ = config; }
    const QVRotationGestureConfig& rotationConfig() const { return rotationConfig_; }
    QVRotationGestureConfig& rotationConfig() { return rotationConfig_; }
    void setRotationConfig(const QVRotationGestureConfig& config) { rotationConfig_ = config; }
    const QVPenConfig& penConfig() const { return penConfig_; }
    QVPenConfig& penConfig() { return penConfig_; }
    void setPenConfig(const QVPenConfig& config) { penConfig_ = config; }
    const std::optional<std::string>& debugLabel() const { return debugLabel_; }
    void setDebugLabel(std::optional<std::string> label) { debugLabel_ = std::move(label); }

    bool operator==(const QVRenderingConfig&) const = default;

private:
    QVPanGestureConfig panConfig_;
    QVPinchGestureConfig pinchConfig_;
    QVRotationGestureConfig rotationConfig_;
    QVPenConfig penConfig_;
    std::optional<std::string> debugLabel_;
};

// "legacy" 1, "trackpad" 0, "spaceKey" 2 (exact case); anything else, or none, logs and gives 0.
QVGestureType QVGestureTypeFromString(const std::optional<std::string>& value);
// "shift", "control", "alt", "command"; anything else, or none, logs and gives alt.
uint32_t QVModifierKeyFromString(const std::optional<std::string>& value);
// "trackpad", "legacy", "spaceKey"; "[unknown]" otherwise.
std::string QVStringFromGestureType(QVGestureType type);
