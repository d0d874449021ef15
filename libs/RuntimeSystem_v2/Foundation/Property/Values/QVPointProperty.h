#pragma once
// A point; its property-list form is the string "{x, y}". A string that does not parse, or holds
// a number that is not finite, and an object of another class read as the zero point.
#include <RuntimeSystem_v2/QVValueProperty.h>

#include <Platform/Base/Geometry.h>
#include <Platform/Base/KeyValueCoding.h>

#include <cstdint>
#include <optional>

class QVPointProperty : public QVValueProperty<QVPointProperty, Platform::Point> {
public:
    using QVValueProperty::QVValueProperty;


    std::optional<QVPlistClass> plistValueClass() const override { return QVPlistClass::String; }

protected:
    QVPlistValue plistFromNative(const NativeType& value) const override;
    NativeType nativeFromPlist(const Platform::Plist::Value& value, bool& fits) const override;
    Platform::BoxedValue boxedFromNative(const NativeType& value) const override;
    std::optional<NativeType> nativeFromBoxed(const Platform::BoxedValue& value) const override;
};
