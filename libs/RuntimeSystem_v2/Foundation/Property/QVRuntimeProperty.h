#pragma once
// A leaf of the runtime tree: one named value with a default, an owner side (truth) and a storage
// class. The value is kept as a property-list object (plistValue) and, in the typed subclasses,
// natively as well; both forms change together under the property's lock, and a write that leaves
// the property-list form equal (Plist::Value ==) tells nobody. Writes to a read-only property
// throw QVRuntimePropertyReadOnlyException and change nothing. Any thread may read and write;
// observers are told on the observer callback queue (QVRuntimeObject).
//
// A property may be bound to keys of key-value-observable objects (bindToObjectWithKeyPath); it
// owns its bindings, each of which holds its target weakly.
#include <RuntimeSystem_v2/QVRuntimeObject.h>
#include <RuntimeSystem_v2/QVRuntimePropertyReadOnlyException.h>
#include <RuntimeSystem_v2/QVRuntimePropertyTypes.h>

#include <Platform/Base/KeyValueObserving.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

class QVRuntimePropertyBind;

class QVRuntimeProperty : public QVRuntimeObject {
public:
    QVRuntimeProperty(Construct, std::string identifier, QVRuntimePropertyTruth truth, QVRuntimePropertyStorage storage);
    ~QVRuntimeProperty() override;

    // initWithIdentifier:truth:storage: — no default, no value, no checks.
    template <class T>
    static std::shared_ptr<T> initWithIdentifierTruthStorage(std::string identifier, QVRuntimePropertyTruth truth,
                                                              QVRuntimePropertyStorage storage) {
        auto property = std::make_shared<T>(construct(), std::move(identifier), truth, storage);
        property->setRuntimeClass(propertyClass<T>());
        return property;
    }
    // The designated initialiser: checks the default's class and the truth (logged, then goes
    // on), then sets the default and the value to it.
    template <class T>
    static std::shared_ptr<T> initWithIdentifierTruthStorageDefaultPlistValue(std::string identifier,
                                                                               QVRuntimePropertyTruth truth,
                                                                               QVRuntimePropertyStorage storage,
                                                                               const QVPlistValue& defaultPlistValue) {
        auto property = initWithIdentifierTruthStorage<T>(std::move(identifier), truth, storage);
        property->initializeWithDefaultPlistValue(defaultPlistValue);
        return property;
    }
    // The designated initialiser's steps on a property made by initWithIdentifierTruthStorage
    // (for factories only).
    void initializeWithDefaultPlistValue(const QVPlistValue& defaultPlistValue);
    // The descriptor of a property class T (QVRuntimeClass).
    template <class T>
    static const QVRuntimeClass& propertyClass();

    // The class property-list values must be of; nullopt (with an assertion) in the base class.
    virtual std::optional<QVPlistClass> plistValueClass() const;

    QVPlistValue plistValue() const override;
    bool isPlistValueEqualTo(const Platform::Plist::Value* value) const override;
    QVPlistValue defaultPlistValue() const override;
    // Refuses a read-only property (throws); logs a value of the wrong class and stores it all
    // the same; stores and notifies only when the value differs from the current one.
    virtual void setPlistValue(const QVPlistValue& value);
    // A property at its default follows the new default; a changed one keeps its value.
    virtual void setDefaultPlistValue(const QVPlistValue& value);
    bool isDefault() const override;
    void resetToDefault() override;

    QVRuntimePropertyTruth truth() const { return QVRuntimePropertyTruth(truth_.load()); }
    void setTruth(QVRuntimePropertyTruth truth) { truth_.store(truth); }
    QVRuntimePropertyStorage storage() const { return QVRuntimePropertyStorage(storage_.load()); }
    void setStorage(QVRuntimePropertyStorage storage) { storage_.store(storage); }

    // The native value boxed for key-value coding (the key "value"); nil in the base class and
    // in collections, which cannot be bound.
    virtual Platform::BoxedValue boxedValue() const;
    // Sets the native value from a boxed one; a value of the wrong kind takes the class's
    // fallback with an assertion. Throws on a read-only property.
    virtual void setBoxedValue(const Platform::BoxedValue& value);
    // Whether the class has a native value that bindings can carry.
    virtual bool hasBoxedValue() const { return false; }

    // Binds the property to a key of target: the property's value is copied to the target at
    // once, then each side's changes to the other. Throws on a read-only property. A second bind
    // of the same target and key is logged ("bind already in place for: %@") and ignored.
    void bindToObjectWithKeyPath(const std::shared_ptr<Platform::KeyValueObservable>& target, const std::string& keyPath);
    void unbindObjectWithKeyPath(const Platform::KeyValueObservable* target, const std::string& keyPath);
    // The live bindings under their keys "<class>:<address>.<key path>".
    std::map<std::string, std::shared_ptr<QVRuntimePropertyBind>> bindings() const;

    std::shared_ptr<QVRuntimeObject> copy() const override;

protected:
    // Under the property's lock, before a new value or default is stored: the typed classes
    // update their native field from it.
    virtual void plistValueWillChangeLocked(const QVPlistValue& value);
    virtual void defaultPlistValueWillChangeLocked(const QVPlistValue& value);
    // Throws when read-only; then, under the lock, runs storeNative, logs a value of the wrong
    // class, and stores the value unless it equals the current one. Notifies after unlocking.
    template <class F>
    void changePlistValue(const QVPlistValue& value, F&& storeNative);
    void changeDefaultPlistValue(const QVPlistValue& value, const std::function<void()>& storeNative);
    // "QVRuntimeProperty <description> is readonly".
    [[noreturn]] void throwReadOnly() const;
    // Logs "expected <what> of class %@, was given %@" when the value is not of plistValueClass.
    void checkPlistClass(const QVPlistValue& value, const char* what) const;

private:
    bool isDefaultLocked() const;

    std::atomic<uint64_t> truth_;
    std::atomic<uint64_t> storage_;
    QVPlistValue defaultPlistValue_;
    QVPlistValue plistValue_;
    mutable std::mutex bindingsLock_;
    std::map<std::string, std::shared_ptr<QVRuntimePropertyBind>> bindings_;
};

template <class T>
const QVRuntimeClass& QVRuntimeProperty::propertyClass() {
    static const QVRuntimeClass cls(
        QVRuntimeClass::Kind::Property, QVClassName(typeid(T)), std::nullopt,
        [](const QVRuntimeObject& object) { return dynamic_cast<const T*>(&object) != nullptr; }, nullptr,
        [](const std::string& identifier, QVRuntimePropertyTruth truth,
           QVRuntimePropertyStorage storage) -> std::shared_ptr<QVRuntimeProperty> {
            return initWithIdentifierTruthStorage<T>(identifier, truth, storage);
        });
    return cls;
}

template <class F>
void QVRuntimeProperty::changePlistValue(const QVPlistValue& value, F&& storeNative) {
    if (isReadOnly()) throwReadOnly();
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(mutex());
        storeNative();
        checkPlistClass(value, "plistValue");
        if (!(plistValue_ == value)) {
            plistValue_ = value;
            changed = true;
        }
    }
    if (changed) tellObserversObjectDidChange();
}
