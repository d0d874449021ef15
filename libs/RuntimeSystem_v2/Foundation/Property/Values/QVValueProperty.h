#pragma once
// The common shape of the scalar value classes: a native default and value beside the
// property-list forms, converted by the class's four conversions. A native setter stores the
// native value and its property-list form together under the property's lock; a property-list
// setter derives the native value from the object (the class's fallback, with an assertion,
// for an object it cannot read). Thread-safe as QVRuntimeProperty.
#include <RuntimeSystem_v2/QVRuntimeProperty.h>

#include <CorvexFoundation/QVLog.h>

template <class Derived, class Native>
class QVValueProperty : public QVRuntimeProperty {
public:
    using NativeType = Native;
    using QVRuntimeProperty::QVRuntimeProperty;

    // initWithIdentifier:truth:storage:defaultValue: — the default's property-list form goes
    // through the designated initialiser, so value and default start equal.
    static std::shared_ptr<Derived> initWithIdentifierTruthStorageDefaultValue(std::string identifier,
                                                                               QVRuntimePropertyTruth truth,
                                                                               QVRuntimePropertyStorage storage,
                                                                               const Native& defaultValue) {
        auto property = initWithIdentifierTruthStorage<Derived>(std::move(identifier), truth, storage);
        const QVValueProperty& base = *property;
        property->initializeWithDefaultPlistValue(base.plistFromNative(defaultValue));
        return property;
    }

    Native value() const {
        std::lock_guard<std::mutex> guard(mutex());
        return value_;
    }
    // Throws on a read-only property before anything is stored.
    void setValue(const Native& value) {
        changePlistValue(plistFromNative(value), [&] { value_ = value; });
    }
    Native defaultValue() const {
        std::lock_guard<std::mutex> guard(mutex());
        return defaultValue_;
    }
    void setDefaultValue(const Native& value) {
        changeDefaultPlistValue(plistFromNative(value), [&] { defaultValue_ = value; });
    }

    Platform::BoxedValue boxedValue() const override { return boxedFromNative(value()); }
    void setBoxedValue(const Platform::BoxedValue& boxed) override {
        if (auto native = nativeFromBoxed(boxed)) {
            setValue(*native);
            return;
        }
        QVLogAssertText(false, "NO", "expected value of %@, was given %@", className(), boxed.description());
        setValue(Native{});
    }
    bool hasBoxedValue() const override { return true; }

protected:
    // The class's conversions. nativeFromPlist sets fits to false (and returns the fallback) for
    // an object it cannot read.
    virtual QVPlistValue plistFromNative(const Native& value) const = 0;
    virtual Native nativeFromPlist(const Platform::Plist::Value& value, bool& fits) const = 0;
    virtual Platform::BoxedValue boxedFromNative(const Native& value) const = 0;
    virtual std::optional<Native> nativeFromBoxed(const Platform::BoxedValue& value) const = 0;

    void plistValueWillChangeLocked(const QVPlistValue& value) override { value_ = native(value, "plistValue"); }
    void defaultPlistValueWillChangeLocked(const QVPlistValue& value) override {
        defaultValue_ = native(value, "defaultPlistValue");
    }

private:
    Native native(const QVPlistValue& value, const char* what) const {
        if (!value) return Native{};
        bool fits = true;
        Native result = nativeFromPlist(*value, fits);
        // A value of another class is reported by the class check already; this one covers a
        // number that the native type cannot hold.
        const auto expected = plistValueClass();
        if (!fits && expected && QVPlistIsKindOfClass(*value, *expected))
            QVLogAssertText(false, "NO", "expected %@ of class %@, was given %@ out of range", what,
                            QVPlistClassName(*expected), value->description());
        return result;
    }

    Native defaultValue_{};
    Native value_{};
};
