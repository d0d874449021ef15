#pragma once
// A Boolean value; its property-list form is a Boolean number, read back from any number (NO for
// anything else).
#include <RuntimeSystem_v2/QVValueProperty.h>

#include <Platform/Base/Geometry.h>
#include <Platform/Base/KeyValueCoding.h>

#include <cstdint>
#include <optional>

class QVBooleanProperty : public QVValueProperty<QVBooleanProperty, bool> {
public:
    using QVValueProperty::QVValueProperty;


    std::optional<QVPlistClass> plistValueClass() const override { return QVPlistClass::Number; }

protected:
    QVPlistValue plistFromNative(const NativeType& value) const override;
    NativeType nativeFromPlist(const Platform::Plist::Value& value, bool& fits) const override;
    Platform::BoxedValue boxedFromNative(const NativeType& value) const override;
    std::optional<NativeType> nativeFromBoxed(const Platform::BoxedValue& value) const override;
};
