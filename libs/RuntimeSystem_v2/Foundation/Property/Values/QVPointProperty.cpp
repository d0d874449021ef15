#include <RuntimeSystem_v2/QVPointProperty.h>
#include <CorvexFoundation/QVGeometry.h>

#include <limits>

QVPlistValue QVPointProperty::plistFromNative(const NativeType& value) const {
    return Platform::Plist::Value(QVStringFromPoint(value));
}

QVPointProperty::NativeType QVPointProperty::nativeFromPlist(const Platform::Plist::Value& value, bool& fits) const {
    if (auto s = value.string()) return QVPointFromString(*s);
    fits = false;
    return {};
}

Platform::BoxedValue QVPointProperty::boxedFromNative(const NativeType& value) const {
    return Platform::BoxedValue(value);
}

std::optional<QVPointProperty::NativeType> QVPointProperty::nativeFromBoxed(const Platform::BoxedValue& value) const {
    return value.point();
}
