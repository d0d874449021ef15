#pragma once
// A string or nil; the property-list form is the string itself. An object of another class is
// stored unchanged (with the class assertion) and reads as nil.
#include <RuntimeSystem_v2/QVValueProperty.h>

#include <Platform/Base/KeyValueCoding.h>

#include <optional>
#include <string>

class QVStringProperty : public QVValueProperty<QVStringProperty, std::optional<std::string>> {
public:
    using QVValueProperty::QVValueProperty;


    std::optional<QVPlistClass> plistValueClass() const override { return QVPlistClass::String; }

protected:
    QVPlistValue plistFromNative(const NativeType& value) const override;
    NativeType nativeFromPlist(const Platform::Plist::Value& value, bool& fits) const override;
    Platform::BoxedValue boxedFromNative(const NativeType& value) const override;
    std::optional<NativeType> nativeFromBoxed(const Platform::BoxedValue& value) const override;
};
