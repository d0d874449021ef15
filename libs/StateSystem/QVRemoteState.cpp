#include "QVRemoteState.h"

#include <CorvexFoundation/QVFormat.h>
#include <CorvexFoundation/QVLog.h>

namespace {

// The key-value form of a received value: texts and numbers; nil for other kinds.
Platform::BoxedValue boxed(const std::optional<Platform::Plist::Value>& value) {
    if (!value) return {};
    if (const std::string* text = value->string()) return Platform::BoxedValue(*text);
    if (value->isBoolean()) return Platform::BoxedValue(*value->boolValue());
    if (value->isInteger()) return Platform::BoxedValue(value->int64Value());
    if (value->isReal()) return Platform::BoxedValue(*value->doubleValue());
    return {};
}

}  // namespace

QVRemoteState::QVRemoteState(std::shared_ptr<const QVStateProtocol> protocol) : protocol_(std::move(protocol)) {
    const auto names = protocol_ ? protocol_->properties : std::vector<std::string>{};
    QVLogAssertText(!names.empty(), "properties.count > 0", "Some properties expected");
    for (const std::string& name : names) {
        protocolProperties_.insert(name);
        defineKey(name, [this, name] { return boxed(propertyGetter(name)); });
    }
    reset();
}

void QVRemoteState::reset() {
    std::lock_guard guard(spinLock_);
    payloadDictionary_ = {};
}

std::optional<Platform::Plist::Value> QVRemoteState::propertyGetter(const std::string& name) const {
    if (!respondsToProperty(name)) return std::nullopt;
    std::lock_guard guard(spinLock_);
    auto found = payloadDictionary_.find(name);
    if (found == payloadDictionary_.end()) return std::nullopt;
    return found->second;
}

void QVRemoteState::syncWithUpdatePropertiesRemoveProperties(const Platform::Plist::Dictionary& updates,
                                                             const std::vector<std::string>& removals) {
    std::vector<std::string> changed;
    for (const auto& [name, value] : updates)
        if (respondsToProperty(name)) changed.push_back(name);
    for (const std::string& name : removals)
        if (respondsToProperty(name)) changed.push_back(name);
    for (const std::string& name : changed) willChangeValueForKey(name);
    {
        std::lock_guard guard(spinLock_);
        for (const auto& [name, value] : updates)
            if (respondsToProperty(name)) payloadDictionary_[name] = value;
        for (const std::string& name : removals) payloadDictionary_.erase(name);
    }
    for (const std::string& name : changed) didChangeValueForKey(name);
}

std::string QVRemoteState::description() const {
    std::lock_guard guard(spinLock_);
    return QVStringWithFormat("<%@:%p %@ %@>", "QVRemoteState", static_cast<const void*>(this),
                              protocol_ ? protocol_->name : std::string("(null)"),
                              Platform::Plist::Value(payloadDictionary_).description());
}
