#include <RuntimeSystem_v2/QVArrayProperty.h>

#include <CorvexFoundation/QVLog.h>

std::shared_ptr<QVArrayProperty> QVArrayProperty::initWithIdentifierTruthStorageArrayObjectClass(
    std::string identifier, QVRuntimePropertyTruth truth, QVRuntimePropertyStorage storage,
    const QVRuntimeClass& arrayObjectClass) {
    auto collection = initWithIdentifierTruthStorage<QVArrayProperty>(std::move(identifier), truth, storage);
    collection->setElementClass(arrayObjectClass);
    return collection;
}

std::shared_ptr<QVArrayProperty> QVArrayProperty::initWithIdentifierTruthStorageArrayObjectClassDefaultPlistValue(
    std::string identifier, QVRuntimePropertyTruth truth, QVRuntimePropertyStorage storage,
    const QVRuntimeClass& arrayObjectClass, const QVPlistValue& defaultPlistValue) {
    if (!isValidDefaultList(defaultPlistValue)) return nullptr;
    auto collection = initWithIdentifierTruthStorage<QVArrayProperty>(std::move(identifier), truth, storage);
    collection->initializeFromDefaultList(arrayObjectClass, defaultPlistValue);
    return collection;
}

std::shared_ptr<QVArrayProperty> QVArrayProperty::initWithIdentifierTruthStorageArrayObjectClassDefaultValue(
    std::string identifier, QVRuntimePropertyTruth truth, QVRuntimePropertyStorage storage,
    const QVRuntimeClass& arrayObjectClass, const std::optional<Objects>& defaultValue) {
    if (!isValidDefaultObjects(arrayObjectClass, defaultValue)) return nullptr;
    auto collection = initWithIdentifierTruthStorage<QVArrayProperty>(std::move(identifier), truth, storage);
    collection->initializeCollection(arrayObjectClass, defaultValue);
    return collection;
}

const Platform::Plist::Value& QVArrayProperty::defaultArrayValuePlaceholder() {
    static const auto* placeholder = new Platform::Plist::Value(QVEmptyDataPlaceholder());
    return *placeholder;
}

bool QVArrayProperty::isDefaultArrayValuePlaceholder(const QVPlistValue& value) {
    return QVIsEmptyDataPlaceholder(value);
}

void QVArrayProperty::logMissingDefault(const Key& key) const {
    QVLogError("Told to reset index %@ to default, but no default value exists", static_cast<unsigned long>(key));
}
