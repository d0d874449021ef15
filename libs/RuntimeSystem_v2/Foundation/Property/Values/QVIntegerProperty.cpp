#include <RuntimeSystem_v2/QVIntegerProperty.h>

#include <limits>

QVPlistValue QVIntegerProperty::plistFromNative(const NativeType& value) const {
    return Platform::Plist::Value(value);
}

QVIntegerProperty::NativeType QVIntegerProperty::nativeFromPlist(const Platform::Plist::Value& value, bool& fits) const {
    // A real is truncated; one that does not fit (or NaN) gives 0.
    if (auto i = value.int64Value()) return *i;
    fits = false;
    return 0;
}

Platform::BoxedValue QVIntegerProperty::boxedFromNative(const NativeType& value) const {
    return Platform::BoxedValue(value);
}

std::optional<QVIntegerProperty::NativeType> QVIntegerProperty::nativeFromBoxed(const Platform::BoxedValue& value) const {
    return value.int64Value();
}
