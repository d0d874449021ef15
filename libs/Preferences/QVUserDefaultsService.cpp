#include "QVUserDefaultsService.h"


#include <CorvexFoundation/QVGeometry.h>
#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVPeerLogText.h>
#include <CorvexKit/QVWriteData.h>

#include <Platform/Base/RunLoop.h>
#include <Platform/Base/UserDefaults.h>

#include <cctype>
#include <set>
#include <utility>

using Platform::Plist::Array;
using Platform::Plist::Dictionary;
using Platform::Plist::Value;

namespace {

constexpr const char* kComponent = "PREFS";

std::optional<double> numberOf(const std::optional<Value>& value) {
    return value ? value->doubleValue() : std::nullopt;
}

}  // namespace

const Value& QVUserDefaultsService::nullPlaceholder() {
    static const Value* placeholder = new Value(Dictionary{{"nu", Value("ll")}});
    return *placeholder;
}

Dictionary QVUserDefaultsService::prefs() const {
    return Platform::UserDefaults::standard().dictionaryForKey(containerKey()).value_or(Dictionary{});
}

std::optional<Value> QVUserDefaultsService::factoryDefaultObjectForKey(const std::string& key) const {
    const Dictionary defaults = factoryDefaults();
    auto found = defaults.find(key);
    if (found == defaults.end()) return std::nullopt;
    return found->second;
}

std::optional<Value> QVUserDefaultsService::objectForKey(const std::string& key) const {
    const Dictionary stored = prefs();
    auto found = stored.find(key);
    if (found == stored.end()) return factoryDefaultObjectForKey(key);
    if (found->second == nullPlaceholder()) return std::nullopt;
    return found->second;
}

bool QVUserDefaultsService::setObjectForKey(const std::optional<Value>& value, const std::string& key) {
    return setObjectForKeySend(value, key, true);
}

bool QVUserDefaultsService::removeObjectForKey(const std::string& key) {
    return removeObjectForKeySend(key, true);
}

// --- Typed forms ---

int64_t QVUserDefaultsService::integerForKey(const std::string& key) const {
    auto value = objectForKey(key);
    return value ? value->int64Value().value_or(0) : 0;
}

float QVUserDefaultsService::floatForKey(const std::string& key) const {
    return static_cast<float>(numberOf(objectForKey(key)).value_or(0));
}

double QVUserDefaultsService::doubleForKey(const std::string& key) const {
    return numberOf(objectForKey(key)).value_or(0);
}

bool QVUserDefaultsService::boolForKey(const std::string& key) const {
    auto value = objectForKey(key);
    return value ? value->boolValue().value_or(false) : false;
}

bool QVUserDefaultsService::setIntegerForKey(int64_t value, const std::string& key) {
    return setObjectForKey(Value(value), key);
}

bool QVUserDefaultsService::setFloatForKey(float value, const std::string& key) {
    return setObjectForKey(Value(value), key);
}

bool QVUserDefaultsService::setDoubleForKey(double value, const std::string& key) {
    return setObjectForKey(Value(value), key);
}

bool QVUserDefaultsService::setBoolForKey(bool value, const std::string& key) {
    return setObjectForKey(Value(value), key);
}

Platform::Rect QVUserDefaultsService::rectForKey(const std::string& key) const {
    auto value = objectForKey(key);
    return value && value->string() ? QVRectFromString(*value->string()) : Platform::Rect{};
}

Platform::Size QVUserDefaultsService::sizeForKey(const std::string& key) const {
    auto value = objectForKey(key);
    return value && value->string() ? QVSizeFromString(*value->string()) : Platform::Size{};
}

Platform::Point QVUserDefaultsService::pointForKey(const std::string& key) const {
    auto value = objectForKey(key);
    return value && value->string() ? QVPointFromString(*value->string()) : Platform::Point{};
}

bool QVUserDefaultsService::setRectForKey(Platform::Rect value, const std::string& key) {
    return setObjectForKey(Value(QVStringFromRect(value)), key);
}

bool QVUserDefaultsService::setSizeForKey(Platform::Size value, const std::string& key) {
    return setObjectForKey(Value(QVStringFromSize(value)), key);
}

bool QVUserDefaultsService::setPointForKey(Platform::Point value, const std::string& key) {
    return setObjectForKey(Value(QVStringFromPoint(value)), key);
}

bool QVUserDefaultsService::setPlistableObjectForKey(const QVPlistable* object, const std::string& key) {
    return setObjectForKey(object ? object->plist() : std::nullopt, key);
}

// --- Keys ---

std::string QVUserDefaultsService::keyFromGetter(std::string_view selector) {
    return std::string(selector);
}

std::string QVUserDefaultsService::keyFromSetter(std::string_view selector) {
    if (selector.starts_with("set")) selector.remove_prefix(3);
    if (selector.ends_with(":")) selector.remove_suffix(1);
    std::string key(selector);
    if (!key.empty()) key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    return key;
}

bool QVUserDefaultsService::isLocalKey(const std::string& key) const {
    if (role() == QVPeerRoleServer) return key.starts_with("server");
    if (role() == QVPeerRoleClient) return key.starts_with("client");
    return false;
}

// --- Storing ---

bool QVUserDefaultsService::storePrefs(const Dictionary& prefs) {
    if (!fitsContainer(prefs)) {
        peerLog_.logError("%@ refused a change: the preferences would outgrow one message (at most %d bytes)",
                          className(), QVUserDefaultsServiceMaxContainerBytes);
        return false;
    }
    willChangePrefs();
    auto& defaults = Platform::UserDefaults::standard();
    defaults.setObjectForKey(Value(prefs), containerKey());
    defaults.synchronize();
    didChangePrefs();
    return true;
}

bool QVUserDefaultsService::setObjectForKeySend(const std::optional<Value>& value, const std::string& key, bool send) {
    const Value stored = value.value_or(nullPlaceholder());
    Dictionary changed = prefs();
    changed[key] = stored;
    if (!storePrefs(changed)) return false;
    if (!send) return true;
    if (isLocalKey(key)) {
        QVComponentLog(kComponent, "will not sync key: %@", key);
        return true;
    }
    if (!channel() || !channel()->isConnected()) {
        QVComponentLog(kComponent, "Not connected, will send on connect");
        return true;
    }
    const Value message(Dictionary{{key, stored}});
    auto data = QVWriteData::writeDataWithPropertyList(message);
    if (data) QVComponentLog(kComponent, "Set wdata.length: %d", data->length());
    if (!data || !streamSendMessageTypeError(data, QVPreferencesMessageTypeSet))
        QVLogError("failed to send set command : %@", QVPeerLogValue(&message));
    return true;
}

bool QVUserDefaultsService::removeObjectForKeySend(const std::string& key, bool send) {
    Dictionary changed = prefs();
    changed.erase(key);
    if (!storePrefs(changed)) return false;
    if (!send || isLocalKey(key)) return true;
    const Value message(Array{Value(key)});
    auto data = QVWriteData::writeDataWithPropertyList(message);
    if (!data || !streamSendMessageTypeError(data, QVPreferencesMessageTypeRemove))
        QVLogError("failed to send set command : %@", QVPeerLogValue(&message));
    return true;
}

// --- Change notices ---

void QVUserDefaultsService::willChangePrefs() {
    oldPrefsTransactionCache_ = prefs();
}

void QVUserDefaultsService::didChangePrefs() {
    const Dictionary before = oldPrefsTransactionCache_.value_or(Dictionary{});
    const Dictionary after = prefs();
    std::set<std::string> keys;
    for (const auto& [key, value] : before) keys.insert(key);
    for (const auto& [key, value] : after) keys.insert(key);
    for (const std::string& key : keys) {
        auto was = before.find(key);
        auto now = after.find(key);
        const Value* wasValue = was == before.end() ? nullptr : &was->second;
        const Value* nowValue = now == after.end() ? nullptr : &now->second;
        if (wasValue && nowValue && *wasValue == *nowValue) continue;
        willChangeValueForKey(key);
        uint64_t suppressed = 0;
        if (changeLog_.admit(&suppressed)) {
            if (suppressed) QVComponentLog(kComponent, "%d similar lines suppressed", suppressed);
            QVComponentLog(kComponent, "Pref: %@ was:`%@` is now: `%@`", QVPeerLogText(key),
                           QVPeerLogValue(wasValue), QVPeerLogValue(nowValue));
        }
        didChangeValueForKey(key);
    }
    oldPrefsTransactionCache_.reset();
}

// --- Connection ---

void QVUserDefaultsService::didConnect() {
    if (role() != QVPeerRoleServer) return;
    const Value all(prefs());
    auto data = QVWriteData::writeDataWithPropertyList(all);
    if (data) QVComponentLog(kComponent, "Init wdata.length: %d", data->length());
    if (data && streamSendMessageTypeError(data, QVPreferencesMessageTypeInit))
        QVComponentLog(kComponent, "Sending prefs to client: %@", QVPeerLogValue(&all));
    else
        QVLogError("failed to send init command : %@", QVPeerLogValue(&all));
}

void QVUserDefaultsService::streamDidReceiveMessagesType(QVReceivedMessages messages, uint8_t type) {
    if (type < QVPreferencesMessageTypeInit || type > QVPreferencesMessageTypeRemove) return;
    std::weak_ptr<QVUserDefaultsService> weak = std::static_pointer_cast<QVUserDefaultsService>(shared_from_this());
    for (const auto& message : messages) {
        Platform::RunLoop::main().post([weak, type, plist = message->propertyListLoggingTo(peerLog_)]() mutable {
            if (auto self = weak.lock()) self->didReceiveMessage(type, std::move(plist));
        });
    }
}

void QVUserDefaultsService::didReceiveMessage(uint8_t type, std::optional<Value> plist) {
    if (auto changed = prefsAfterReceivedCommand(type, plist, prefs())) storePrefs(*changed);
}

std::optional<Dictionary> QVUserDefaultsService::prefsAfterReceivedCommand(uint8_t type, const std::optional<Value>& plist,
                                                                          Dictionary prefs) {
    if (type == QVPreferencesMessageTypeInit && role() != QVPeerRoleClient) {
        peerLog_.logError("Init command can only be received by a client. My role is %d", role());
        return std::nullopt;
    }
    // An unreadable payload changes nothing (an absent init never clears the dictionary).
    if (!plist) return std::nullopt;
    if (type == QVPreferencesMessageTypeInit) {
        if (!plist->dictionary()) {
            peerLog_.logError("Init command ignored, not a dictionary: %@", QVPeerLogValue(&*plist));
            return std::nullopt;
        }
        QVLogInfo("Received init preferences");
        return *plist->dictionary();
    }
    if (type == QVPreferencesMessageTypeSet) {
        if (!plist->dictionary()) {
            peerLog_.logError("Set command ignored, not a dictionary: %@", QVPeerLogValue(&*plist));
            return std::nullopt;
        }
        for (const auto& [key, value] : *plist->dictionary()) prefs[key] = value;
        return prefs;
    }
    if (type == QVPreferencesMessageTypeRemove) {
        const Array* keys = plist->array();
        bool strings = keys != nullptr;
        for (size_t i = 0; strings && i < keys->size(); ++i) strings = (*keys)[i].string() != nullptr;
        if (!strings) {
            peerLog_.logError("Remove command ignored, not an array of strings: %@", QVPeerLogValue(&*plist));
            return std::nullopt;
        }
        for (const Value& key : *keys) prefs.erase(*key.string());
        return prefs;
    }
    return std::nullopt;
}

bool QVUserDefaultsService::fitsContainer(const Dictionary& prefs) {
    auto bytes = Platform::Plist::writeBinary(Value(prefs));
    return bytes && bytes->size() <= QVUserDefaultsServiceMaxContainerBytes;
}
