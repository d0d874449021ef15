#pragma once
// A collection property whose elements are matched by key (see QVCollectionProperty). Element
// identifiers are the keys.
#include <RuntimeSystem_v2/QVCollectionProperty.h>

class QVDictionaryProperty : public QVCollectionProperty<QVDictionaryCollectionPolicy> {
public:
    using QVCollectionProperty::QVCollectionProperty;

    // No default, no value.
    static std::shared_ptr<QVDictionaryProperty> initWithIdentifierTruthStorageDictionaryObjectClass(
        std::string identifier, QVRuntimePropertyTruth truth, QVRuntimePropertyStorage storage,
        const QVRuntimeClass& dictionaryObjectClass);
    // Default elements built from the list; the value starts equal to them. A default that is not
    // a dictionary is logged and gives null.
    static std::shared_ptr<QVDictionaryProperty> initWithIdentifierTruthStorageDictionaryObjectClassDefaultPlistValue(
        std::string identifier, QVRuntimePropertyTruth truth, QVRuntimePropertyStorage storage,
        const QVRuntimeClass& dictionaryObjectClass, const QVPlistValue& defaultPlistValue);
    // The given elements become the value and copies of them the default. Elements not of the
    // element class are logged and give null.
    static std::shared_ptr<QVDictionaryProperty> initWithIdentifierTruthStorageDictionaryObjectClassDefaultValue(
        std::string identifier, QVRuntimePropertyTruth truth, QVRuntimePropertyStorage storage,
        const QVRuntimeClass& dictionaryObjectClass, const std::optional<Objects>& defaultValue);

    const QVRuntimeClass& dictionaryObjectClass() const { return elementClass(); }
    void setDictionaryObjectClass(const QVRuntimeClass& cls) { setElementClass(cls); }

    // The placeholder of a default element: an empty data object (any one counts).
    static const Platform::Plist::Value& defaultDictionaryValuePlaceholder();
    static bool isDefaultDictionaryValuePlaceholder(const QVPlistValue& value);

protected:
    bool isDefaultValuePlaceholder(const Platform::Plist::Value& value) const override {
        return isDefaultDictionaryValuePlaceholder(value);
    }
    void logMissingDefault(const Key& key) const override;
};
