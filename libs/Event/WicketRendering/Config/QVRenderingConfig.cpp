#include "QVRenderingConfig.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/Bundle.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <set>

namespace Plist = Platform::Plist;

namespace {

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The keys of dictionary not among allowed, as a list value for the log.
Plist::Value unexpectedKeys(const Plist::Dictionary& dictionary, const std::set<std::string>& allowed) {
    Plist::Array keys;
    for (const auto& [key, value] : dictionary)
        if (!allowed.count(key)) keys.emplace_back(key);
    return Plist::Value(std::move(keys));
}

const std::set<std::string> kGestureKeys = {
    "type", "frameRate", "multiplier", "silentPanBegin", "disableMomentumScrolling", "disableBeginEndGestureEvents"};

// Typed reads of one key of an entry's dictionary: none when absent; a value of the wrong type,
// or out of the key's range, is logged and read as absent.
class Reader {
public:
    Reader(const Plist::Dictionary* dictionary, const char* where) : dictionary_(dictionary), where_(where) {}

    const Plist::Value* find(const char* key) const {
        if (!dictionary_) return nullptr;
        const auto it = dictionary_->find(key);
        return it == dictionary_->end() ? nullptr : &it->second;
    }
    std::optional<std::string> string(const char* key) const {
        const Plist::Value* v = find(key);
        if (!v) return std::nullopt;
        if (const std::string* s = v->string()) return *s;
        wrongType(key);
        return std::nullopt;
    }
    std::optional<bool> boolean(const char* key) const {
        const Plist::Value* v = find(key);
        if (!v) return std::nullopt;
        if (const auto b = v->boolValue()) return b;
        wrongType(key);
        return std::nullopt;
    }
    std::optional<double> real(const char* key) const {
        const Plist::Value* v = find(key);
        if (!v) return std::nullopt;
        const auto d = v->doubleValue();
        if (!d) {
            wrongType(key);
        } else if (!std::isfinite(*d)) {
            QVLogError("Ignoring %@ \"%@\": not a finite number", where_, key);
        } else {
            return d;
        }
        return std::nullopt;
    }
    std::optional<int64_t> integer(const char* key) const {
        const Plist::Value* v = find(key);
        if (!v) return std::nullopt;
        if (!v->isBoolean() && !v->isInteger() && !v->isReal()) {
            wrongType(key);
            return std::nullopt;
        }
        if (const auto i = v->int64Value()) return i;
        QVLogError("Ignoring %@ \"%@\": out of range", where_, key);
        return std::nullopt;
    }
    // Stored unsigned: a negative value would turn into a huge one.
    std::optional<uint64_t> nonNegative(const char* key) const {
        const auto i = integer(key);
        if (i && *i < 0) {
            QVLogError("Ignoring %@ \"%@\": negative", where_, key);
            return std::nullopt;
        }
        return i ? std::optional<uint64_t>(static_cast<uint64_t>(*i)) : std::nullopt;
    }

private:
    void wrongType(const char* key) const { QVLogError("Ignoring %@ \"%@\": wrong type", where_, key); }

    const Plist::Dictionary* dictionary_;
    const char* where_;
};

// The entry's dictionary under key; a value that is no dictionary is logged and read as absent.
const Plist::Dictionary* subDictionary(const Plist::Dictionary& entry, const char* key) {
    const auto it = entry.find(key);
    if (it == entry.end()) return nullptr;
    if (const Plist::Dictionary* d = it->second.dictionary()) return d;
    QVLogError("Ignoring \"%@\": not a dictionary", key);
    return nullptr;
}

void readGesture(QVGestureConfig& config, const Reader& reader) {
    if (const auto rate = reader.nonNegative("frameRate")) config.setFrameRate(*rate);
    if (const auto multiplier = reader.real("multiplier")) config.setMultiplier(*multiplier);
}

Plist::Dictionary describeGesture(const QVGestureConfig& config, bool verbose, bool withTuning) {
    Plist::Dictionary d;
    const std::string type = QVStringFromGestureType(config.type());
    if (verbose || type != "trackpad") d["type"] = type;
    if (!withTuning) return d;
    if (verbose || config.frameRate() != 0) d["frameRate"] = config.frameRate();
    if (verbose || config.multiplier() != 1.0) d["multiplier"] = config.multiplier();
    return d;
}

void putFlag(Plist::Dictionary& d, const char* key, bool value, bool verbose) {
    if (verbose || value) d[key] = value;
}

}  // namespace

QVGestureType QVGestureTypeFromString(const std::optional<std::string>& value) {
    QVLogAssertText(value.has_value(), "value", "value is nil");
    if (value == "legacy") return QVGestureLegacyType;
    if (value == "trackpad") return QVGestureTrackpadType;
    if (value == "spaceKey") return QVGestureSpaceKeyPanType;
    QVLogError("Cannot parse GestureType: `%@`", value ? *value : std::string("(null)"));
    return QVGestureTrackpadType;
}

uint32_t QVModifierKeyFromString(const std::optional<std::string>& value) {
    QVLogAssertText(value.has_value(), "value", "value is nil");
    if (value == "shift") return QVModifierKeyShift;
    if (value == "control") return QVModifierKeyControl;
    if (value == "alt") return QVModifierKeyAlt;
    if (value == "command") return QVModifierKeyCommand;
    QVLogError("Cannot parse modifier key type: `%@`", value ? *value : std::string("(null)"));
    return QVModifierKeyAlt;
}

std::string QVStringFromGestureType(QVGestureType type) {
    switch (type) {
        case QVGestureTrackpadType: return "trackpad";
        case QVGestureLegacyType: return "legacy";
        case QVGestureSpaceKeyPanType: return "spaceKey";
        default: return "[unknown]";
    }
}

QVRenderingConfig::QVRenderingConfig() {
    panConfig_.setMultiplier(1.0);
    pinchConfig_.setMultiplier(1.0);
}

QVRenderingConfig::QVRenderingConfig(const Plist::Dictionary& entry) : QVRenderingConfig() {
    if (const auto label = Reader(&entry, "entry").string("debugLabel")) debugLabel_ = label;

    const Reader pan(subDictionary(entry, "pan"), "pan");
    if (const auto type = pan.string("type")) panConfig_.setType(QVGestureTypeFromString(type));
    readGesture(panConfig_, pan);
    if (const auto v = pan.boolean("silentPanBegin")) panConfig_.setSilentPanBegin(*v);
    if (const auto v = pan.boolean("disableMomentumScrolling")) panConfig_.setDisableMomentumScrolling(*v);
    if (const auto v = pan.boolean("disableBeginEndGestureEvents")) panConfig_.setDisableBeginEndGestureEvents(*v);

    const Reader pinch(subDictionary(entry, "pinch"), "pinch");
    if (const auto type = pinch.string("type")) {
        pinchConfig_.setType(QVGestureTypeFromString(type));
        QVLogAssertText(pinchConfig_.type() != QVGestureSpaceKeyPanType,
                        "self.pinchConfig.type != QVGestureSpaceKeyPanType", "");
    }
    readGesture(pinchConfig_, pinch);
    if (const auto modifier = pinch.string("modifier"))
        pinchConfig_.setLegacyModifierKey(QVModifierKeyFromString(modifier));

    const Reader rotation(subDictionary(entry, "rotation"), "rotation");
    if (const auto type = rotation.string("type")) rotationConfig_.setType(QVGestureTypeFromString(type));
    if (const auto threshold = rotation.nonNegative("threshold")) rotationConfig_.setThreshold(*threshold);

    const Reader pen(subDictionary(entry, "pen"), "pen");
    penConfig_.setClockRate(pen.integer("clockRate").value_or(0));
}

std::shared_ptr<QVRenderingConfig> QVRenderingConfig::defaultRenderingConfig() {
    auto config = std::make_shared<QVRenderingConfig>();
    config->setDebugLabel("Default");
    return config;
}

std::shared_ptr<QVRenderingConfig> QVRenderingConfig::legacyRenderingConfig() {
    auto config = std::make_shared<QVRenderingConfig>();
    config->setDebugLabel("Legacy");
    config->panConfig().setType(QVGestureLegacyType);
    config->pinchConfig().setType(QVGestureLegacyType);
    return config;
}

void QVRenderingConfig::validateAppConfig(const Plist::Dictionary& entry) {
    const Plist::Value arrayKeys = unexpectedKeys(entry, {"pan", "pinch", "rotation", "pen", "debugLabel"});
    QVLogAssertText(arrayKeys.array()->empty(), "[arrayKeys count] == 0", "invalid keys: %@", arrayKeys);
    const auto keysOf = [&entry](const char* key, std::set<std::string> allowed) {
        const auto it = entry.find(key);
        const Plist::Dictionary* d = it == entry.end() ? nullptr : it->second.dictionary();
        return unexpectedKeys(d ? *d : Plist::Dictionary{}, allowed);
    };
    auto pinchAllowed = kGestureKeys;
    pinchAllowed.insert("modifier");
    auto rotationAllowed = kGestureKeys;
    rotationAllowed.insert("threshold");
    const Plist::Value panArrayKeys = keysOf("pan", kGestureKeys);
    QVLogAssertText(panArrayKeys.array()->empty(), "[panArrayKeys count] == 0", "panArray invalid keys: %@",
                    panArrayKeys);
    const Plist::Value pinchArrayKeys = keysOf("pinch", pinchAllowed);
    QVLogAssertText(pinchArrayKeys.array()->empty(), "[pinchArrayKeys count] == 0", "pinchArray invalid keys: %@",
                    pinchArrayKeys);
    const Plist::Value penArrayKeys = keysOf("pen", {"clockRate"});
    QVLogAssertText(penArrayKeys.array()->empty(), "[penArrayKeys count] == 0", "penArray invalid keys: %@",
                    penArrayKeys);
    const Plist::Value rotationArrayKeys = keysOf("rotation", rotationAllowed);
    QVLogAssertText(rotationArrayKeys.array()->empty(), "[rotationArrayKeys count] == 0",
                    "rotationArray invalid keys: %@", rotationArrayKeys);
}

QVRenderingConfig::AppsConfig QVRenderingConfig::appsConfigFromPropertyList(const std::optional<Plist::Value>& root,
                                                                            const std::optional<std::string>& path) {
    AppsConfig apps;
    const Plist::Dictionary* configRawDict = root ? root->dictionary() : nullptr;
    QVLogAssertText(configRawDict != nullptr, "configRawDict", "Failed to load %@",
                    path ? *path : std::string("(null)"));
    if (!configRawDict) return apps;
    // The map is sorted, so of keys equal but for case the first in sorted order is kept.
    for (const auto& [key, value] : *configRawDict) {
        const Plist::Dictionary* entry = value.dictionary();
        if (!entry) {
            QVLogError("Ignoring the entry of \"%@\": not a dictionary", key);
            continue;
        }
        validateAppConfig(*entry);
        const std::string lower = lowercased(key);
        if (apps.count(lower)) {
            QVLogError("Ignoring the entry of \"%@\": another entry has the same identifier", key);
            continue;
        }
        apps.emplace(lower, *entry);
    }
    return apps;
}

const QVRenderingConfig::AppsConfig& QVRenderingConfig::allAppsConfig() {
    static const AppsConfig* const apps = [] {
        const auto path = Platform::Bundle::main().pathForResource("QVRenderingConfigDefaults", "plist");
        std::optional<Plist::Value> root;
        if (path) root = Plist::readFile(*path);
        // Kept for the life of the process.
        return new AppsConfig(appsConfigFromPropertyList(root, path ? std::optional(path->string()) : std::nullopt));
    }();
    return *apps;
}

std::shared_ptr<QVRenderingConfig> QVRenderingConfig::renderingConfigForAppWithBundleIndentifier(
    const std::optional<std::string>& bundleIdentifier) {
    if (!bundleIdentifier) return defaultRenderingConfig();
    const AppsConfig& apps = allAppsConfig();
    const auto it = apps.find(lowercased(*bundleIdentifier));
    if (it == apps.end()) return defaultRenderingConfig();
    QVLogInfo("Using per-app-config : %@", *bundleIdentifier);
    return std::make_shared<QVRenderingConfig>(it->second);
}

Plist::Dictionary QVRenderingConfig::humanConfigDictionaryVerbose(bool verbose) const {
    Plist::Dictionary result;
    Plist::Dictionary pan = describeGesture(panConfig_, verbose, true);
    putFlag(pan, "silentPanBegin", panConfig_.silentPanBegin(), verbose);
    putFlag(pan, "disableMomentumScrolling", panConfig_.disableMomentumScrolling(), verbose);
    putFlag(pan, "disableBeginEndGestureEvents", panConfig_.disableBeginEndGestureEvents(), verbose);
    Plist::Dictionary pinch = describeGesture(pinchConfig_, verbose, true);
    Plist::Dictionary rotation = describeGesture(rotationConfig_, verbose, false);
    if (verbose || rotationConfig_.threshold() != 0) rotation["threshold"] = rotationConfig_.threshold();
    Plist::Dictionary pen;
    if (verbose || penConfig_.clockRate() != 0) pen["clockRate"] = penConfig_.clockRate();
    const auto put = [&](const char* key, Plist::Dictionary&& d) {
        if (verbose || !d.empty()) result[key] = std::move(d);
    };
    put("pan", std::move(pan));
    put("pinch", std::move(pinch));
    put("rotation", std::move(rotation));
    put("pen", std::move(pen));
    if (debugLabel_) result["debugLabel"] = *debugLabel_;
    return result;
}

std::string QVRenderingConfig::description() const {
    return Plist::Value(humanConfigDictionaryVerbose(false)).description();
}
