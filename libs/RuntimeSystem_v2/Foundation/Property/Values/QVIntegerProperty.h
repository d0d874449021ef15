#pragma once
// A signed 64-bit integer; its property-list form is an integer number. A real that does not fit
// (or NaN), and anything that is not a number, reads as 0.
#include <RuntimeSystem_v2/QVValueProperty.h>

#include <Platform/Base/Geometry.h>
#include <Platform/Base/KeyValueCoding.h>

#include <cstdint>
#include <optional>

class QVIntegerProperty : public QVValueProperty<QVIntegerProperty, int64_t> {
public:
    using QVValueProperty::QVValueProperty;


    std::optional<QVPlistClass> plistValueClass() const override { return QVPlistClass::Number; }

protected:
    QVPlistValue plistFromNative(const NativeType& value) const override;
    NativeType nativeFromPlist(const Platform::Plist::Value& value, bool& fits) const override;
    Platform::BoxedValue boxedFromNative(const NativeType& value) const override;
    std::optional<NativeType> nativeFromBoxed(const Platform::BoxedValue& value) const override;
};
