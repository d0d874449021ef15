#pragma once
// A rectangle; its property-list form is the string "{{x, y}, {width, height}}". Unreadable forms
// and objects of another class read as the zero rectangle.
#include <RuntimeSystem_v2/QVValueProperty.h>

#include <Platform/Base/Geometry.h>
#include <Platform/Base/KeyValueCoding.h>

#include <cstdint>
#include <optional>

class QVRectProperty : public QVValueProperty<QVRectProperty, Platform::Rect> {
public:
    using QVValueProperty::QVValueProperty;


    std::optional<QVPlistClass> plistValueClass() const override { return QVPlistClass::String; }

protected:
    QVPlistValue plistFromNative(const NativeType& value) const override;
    NativeType nativeFromPlist(const Platform::Plist::Value& value, bool& fits) const override;
    Platform::BoxedValue boxedFromNative(const NativeType& value) const override;
    std::optional<NativeType> nativeFromBoxed(const Platform::BoxedValue& value) const override;
};
