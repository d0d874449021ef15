#include <RuntimeSystem_v2/QVBooleanProperty.h>

#include <limits>

QVPlistValue QVBooleanProperty::plistFromNative(const NativeType& value) const {
    return Platform::Plist::Value(value);
}

QVBooleanProperty::NativeType QVBooleanProperty::nativeFromPlist(const Platform::Plist::Value& value, bool& fits) const {
    if (auto b = value.boolValue()) return *b;
    fits = false;
    return false;
}

Platform::BoxedValue QVBooleanProperty::boxedFromNative(const NativeType& value) const {
    return Platform::BoxedValue(value);
}

std::optional<QVBooleanProperty::NativeType> QVBooleanProperty::nativeFromBoxed(const Platform::BoxedValue& value) const {
    return value.boolValue();
}
