#include <RuntimeSystem_v2/QVRectProperty.h>
#include <CorvexFoundation/QVGeometry.h>

#include <limits>

QVPlistValue QVRectProperty::plistFromNative(const NativeType& value) const {
    return Platform::Plist::Value(QVStringFromRect(value));
}

QVRectProperty::NativeType QVRectProperty::nativeFromPlist(const Platform::Plist::Value& value, bool& fits) const {
    if (auto s = value.string()) return QVRectFromString(*s);
    fits = false;
    return {};
}

Platform::BoxedValue QVRectProperty::boxedFromNative(const NativeType& value) const {
    return Platform::BoxedValue(value);
}

std::optional<QVRectProperty::NativeType> QVRectProperty::nativeFromBoxed(const Platform::BoxedValue& value) const {
    return value.rect();
}
