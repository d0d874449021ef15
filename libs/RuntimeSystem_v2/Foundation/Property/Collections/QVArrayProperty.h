#pragma once
// A collection property whose elements are matched by index (see QVCollectionProperty). Element
// identifiers are the index as a decimal string.
#include <RuntimeSystem_v2/QVCollectionProperty.h>

class QVArrayProperty : public QVCollectionProperty<QVArrayCollectionPolicy> {
public:
    using QVCollectionProperty::QVCollectionProperty;

    // No default, no value.
    static std::shared_ptr<QVArrayProperty> initWithIdentifierTruthStorageArrayObjectClass(
        std::string identifier, QVRuntimePropertyTruth truth, QVRuntimePropertyStorage storage,
        const QVRuntimeClass& arrayObjectClass);
    // Default elements built from the list; the value starts equal to them. A default that is not
    // an array is logged and gives null.
    static std::shared_ptr<QVArrayProperty> initWithIdentifierTruthStorageArrayObjectClassDefaultPlistValue(
        std::string identifier, QVRuntimePropertyTruth truth, QVRuntimePropertyStorage storage,
        const QVRuntimeClass& arrayObjectClass, const QVPlistValue& defaultPlistValue);
    // The given elements become the value and copies of them the default. Elements not of the
    // element class are logged and give null.
    static std::shared_ptr<QVArrayProperty> initWithIdentifierTruthStorageArrayObjectClassDefaultValue(
        std::string identifier, QVRuntimePropertyTruth truth, QVRuntimePropertyStorage storage,
        const QVRuntimeClass& arrayObjectClass, const std::optional<Objects>& defaultValue);

    const QVRuntimeClass& arrayObjectClass() const { return elementClass(); }
    void setArrayObjectClass(const QVRuntimeClass& cls) { setElementClass(cls); }

    // The placeholder of a default element: an empty data object (any one counts).
    static const Platform::Plist::Value& defaultArrayValuePlaceholder();
    static bool isDefaultArrayValuePlaceholder(const QVPlistValue& value);

protected:
    bool isDefaultValuePlaceholder(const Platform::Plist::Value& value) const override {
        return isDefaultArrayValuePlaceholder(value);
    }
    void logMissingDefault(const Key& key) const override;
};
