#include <RuntimeSystem_v2/QVSizeProperty.h>
#include <CorvexFoundation/QVGeometry.h>

#include <limits>

QVPlistValue QVSizeProperty::plistFromNative(const NativeType& value) const {
    return Platform::Plist::Value(QVStringFromSize(value));
}

QVSizeProperty::NativeType QVSizeProperty::nativeFromPlist(const Platform::Plist::Value& value, bool& fits) const {
    if (auto s = value.string()) return QVSizeFromString(*s);
    fits = false;
    return {};
}

Platform::BoxedValue QVSizeProperty::boxedFromNative(const NativeType& value) const {
    return Platform::BoxedValue(value);
}

std::optional<QVSizeProperty::NativeType> QVSizeProperty::nativeFromBoxed(const Platform::BoxedValue& value) const {
    return value.size();
}
