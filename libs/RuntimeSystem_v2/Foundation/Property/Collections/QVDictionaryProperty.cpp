#include <RuntimeSystem_v2/QVDictionaryProperty.h>

#include <CorvexFoundation/QVLog.h>

std::shared_ptr<QVDictionaryProperty> QVDictionaryProperty::initWithIdentifierTruthStorageDictionaryObjectClass(
    std::string identifier, QVRuntimePropertyTruth truth, QVRuntimePropertyStorage storage,
    const QVRuntimeClass& dictionaryObjectClass) {
    auto collection = initWithIdentifierTruthStorage<QVDictionaryProperty>(std::move(identifier), truth, storage);
    collection->setElementClass(dictionaryObjectClass);
    return collection;
}

std::shared_ptr<QVDictionaryProperty> QVDictionaryProperty::initWithIdentifierTruthStorageDictionaryObjectClassDefaultPlistValue(
    std::string identifier, QVRuntimePropertyTruth truth, QVRuntimePropertyStorage storage,
    const QVRuntimeClass& dictionaryObjectClass, const QVPlistValue& defaultPlistValue) {
    if (!isValidDefaultList(defaultPlistValue)) return nullptr;
    auto collection = initWithIdentifierTruthStorage<QVDictionaryProperty>(std::move(identifier), truth, storage);
    collection->initializeFromDefaultList(dictionaryObjectClass, defaultPlistValue);
    return collection;
}

std::shared_ptr<QVDictionaryProperty> QVDictionaryProperty::initWithIdentifierTruthStorageDictionaryObjectClassDefaultValue(
    std::string identifier, QVRuntimePropertyTruth truth, QVRuntimePropertyStorage storage,
    const QVRuntimeClass& dictionaryObjectClass, const std::optional<Objects>& defaultValue) {
    if (!isValidDefaultObjects(dictionaryObjectClass, defaultValue)) return nullptr;
    auto collection = initWithIdentifierTruthStorage<QVDictionaryProperty>(std::move(identifier), truth, storage);
    collection->initializeCollection(dictionaryObjectClass, defaultValue);
    return collection;
}

const Platform::Plist::Value& QVDictionaryProperty::defaultDictionaryValuePlaceholder() {
    static const auto* placeholder = new Platform::Plist::Value(QVEmptyDataPlaceholder());
    return *placeholder;
}

bool QVDictionaryProperty::isDefaultDictionaryValuePlaceholder(const QVPlistValue& value) {
    return QVIsEmptyDataPlaceholder(value);
}

void QVDictionaryProperty::logMissingDefault(const Key& key) const {
    QVLogError("Told to reset %@ to default, but no default value exists", key);
}
