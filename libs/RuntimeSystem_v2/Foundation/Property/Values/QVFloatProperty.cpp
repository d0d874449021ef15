#include <RuntimeSystem_v2/QVFloatProperty.h>

#include <limits>

float QVFloatPropertyNarrow(double value) {
    // A finite double beyond the float range has no float value (converting it is undefined).
    if (value > double(std::numeric_limits<float>::max())) return std::numeric_limits<float>::infinity();
    if (value < -double(std::numeric_limits<float>::max())) return -std::numeric_limits<float>::infinity();
    return float(value);
}

QVPlistValue QVFloatProperty::plistFromNative(const NativeType& value) const {
    return Platform::Plist::Value(QVFloatPropertyNarrow(value));
}

QVFloatProperty::NativeType QVFloatProperty::nativeFromPlist(const Platform::Plist::Value& value, bool& fits) const {
    if (auto d = value.doubleValue()) return double(QVFloatPropertyNarrow(*d));
    fits = false;
    return 0.0;
}

Platform::BoxedValue QVFloatProperty::boxedFromNative(const NativeType& value) const {
    return Platform::BoxedValue(value);
}

std::optional<QVFloatProperty::NativeType> QVFloatProperty::nativeFromBoxed(const Platform::BoxedValue& value) const {
    return value.doubleValue();
}
