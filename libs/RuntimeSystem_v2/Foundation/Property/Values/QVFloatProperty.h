#pragma once
// A double natively, single precision in every property list: the native value keeps its full
// precision until the next property-list value is set. Narrowing beyond the float range gives
// ±infinity; anything that is not a number reads as 0.0.
#include <RuntimeSystem_v2/QVValueProperty.h>

#include <Platform/Base/Geometry.h>
#include <Platform/Base/KeyValueCoding.h>

#include <cstdint>
#include <optional>

// The single-precision form of a double: beyond the float range ±infinity, NaN stays NaN.
float QVFloatPropertyNarrow(double value);

class QVFloatProperty : public QVValueProperty<QVFloatProperty, double> {
public:
    using QVValueProperty::QVValueProperty;


    std::optional<QVPlistClass> plistValueClass() const override { return QVPlistClass::Number; }

protected:
    QVPlistValue plistFromNative(const NativeType& value) const override;
    NativeType nativeFromPlist(const Platform::Plist::Value& value, bool& fits) const override;
    Platform::BoxedValue boxedFromNative(const NativeType& value) const override;
    std::optional<NativeType> nativeFromBoxed(const Platform::BoxedValue& value) const override;
};
