#include "QVVendableState.h"

#include <CorvexFoundation/QVFirstTimeKeys.h>
#include <CorvexFoundation/QVLog.h>

#include <algorithm>

using Platform::Plist::Value;

namespace {

std::shared_ptr<const QVStateProtocol> defaultProtocol(const std::string& className,
                                                       const std::vector<std::string>& adopted) {
    const std::string name = className + "Protocol";
    auto protocol = std::find(adopted.begin(), adopted.end(), name) != adopted.end()
                        ? QVStateProtocols::protocolForName(name)
                        : nullptr;
    QVLogAssert(protocol, "unable to find protocol: %@Protocol", className);
    return protocol;
}

}  // namespace

QVVendableState::QVVendableState(std::string className, std::vector<std::string> adopted)
    : QVVendableState(className, adopted, defaultProtocol(className, adopted)) {}

QVVendableState::QVVendableState(std::string className, std::vector<std::string> adopted,
                                 std::shared_ptr<const QVStateProtocol> protocol)
    : className_(std::move(className)), adopted_(std::move(adopted)), protocol_(std::move(protocol)) {
    QVLogAssertText(protocol_, "protocol", "protocol is nil");
    vendedProperties_ = propertyNamesForProtocol(protocol_.get());
}

bool QVVendableState::conformsToProtocol(const std::string& name) const {
    return std::find(adopted_.begin(), adopted_.end(), name) != adopted_.end();
}

std::vector<std::string> QVVendableState::propertyNamesForProtocol(const QVStateProtocol* protocol) {
    return protocol ? protocol->properties : std::vector<std::string>{};
}

const std::vector<std::string>& QVVendableState::vendedProperties() const {
    QVLogAssertText(protocol_, "_protocol", "protocol is nil, you need to call -initWithProtocol:");
    return vendedProperties_;
}

std::optional<Value> QVVendableState::objectForProperty(const std::string& property) const {
    if (!isKeyDefined(property)) {
        if (QVLogFirstTimeFor("doesnt respond " + className_ + " " + property))
            QVLogError("%@ doesnt respond to %@", className_, property);
        return std::nullopt;
    }
    return QVPlistValueFromBoxedValue(valueForKey(property));
}

Platform::Plist::Dictionary QVVendableState::snapshotDictionary() const {
    Platform::Plist::Dictionary snapshot;
    for (const std::string& property : vendedProperties())
        if (auto value = objectForProperty(property)) snapshot[property] = std::move(*value);
    return snapshot;
}

void QVVendableState::trackAnalytics() {
    QVLogInfo("%@", className_);
}

std::optional<Value> QVPlistValueFromBoxedValue(const Platform::BoxedValue& value) {
    using Type = Platform::BoxedValue::Type;
    switch (value.type()) {
    case Type::Boolean: return Value(*value.boolValue());
    case Type::Integer: return Value(*value.int64Value());
    case Type::Real: return Value(*value.doubleValue());
    case Type::String: return Value(*value.string());
    case Type::Date: return Value::date(value.date()->secondsSince2001);
    default: return std::nullopt;
    }
}
