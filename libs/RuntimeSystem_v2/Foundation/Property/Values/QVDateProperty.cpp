#include <RuntimeSystem_v2/QVDateProperty.h>

#include <limits>

QVPlistValue QVDateProperty::plistFromNative(const NativeType& value) const {
    if (!value) return std::nullopt;
    return Platform::Plist::Value::date(value->secondsSince2001);
}

QVDateProperty::NativeType QVDateProperty::nativeFromPlist(const Platform::Plist::Value& value, bool& fits) const {
    if (auto d = value.dateValue()) return Platform::Date{*d};
    fits = false;
    return std::nullopt;
}

Platform::BoxedValue QVDateProperty::boxedFromNative(const NativeType& value) const {
    return Platform::BoxedValue(value);
}

std::optional<QVDateProperty::NativeType> QVDateProperty::nativeFromBoxed(const Platform::BoxedValue& value) const {
    if (value.isNil()) return std::optional<Platform::Date>();
    if (auto d = value.date()) return std::optional<Platform::Date>(*d);
    return std::nullopt;
}
