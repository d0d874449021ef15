#include <RuntimeSystem_v2/QVStringProperty.h>

QVPlistValue QVStringProperty::plistFromNative(const NativeType& value) const {
    if (!value) return std::nullopt;
    return Platform::Plist::Value(*value);
}

QVStringProperty::NativeType QVStringProperty::nativeFromPlist(const Platform::Plist::Value& value, bool& fits) const {
    if (auto s = value.string()) return *s;
    fits = false;
    return std::nullopt;
}

Platform::BoxedValue QVStringProperty::boxedFromNative(const NativeType& value) const {
    return Platform::BoxedValue(value);
}

std::optional<QVStringProperty::NativeType> QVStringProperty::nativeFromBoxed(const Platform::BoxedValue& value) const {
    if (value.isNil()) return NativeType();
    if (auto s = value.string()) return NativeType(*s);
    return std::nullopt;
}
