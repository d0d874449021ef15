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
    if (defaultPlistValue && !QVPlistIsKindOfClass(*defaultPlistValue, QVPlistClass::Dictionary)) {
        QVLogError("expected defaultPlistValue of class %@, was given %@", QVPlistClassName(QVPlistClass::Dictionary),
                   QVPlistValueClassName(defaultPlistValue));
        return nullptr;
    }
    auto collection = initWithIdentifierTruthStorage<QVDictionaryProperty>(std::move(identifier), truth, storage);
    if (dictionaryObjectClass.isRuntimeObjectClass()) {
        collection->initializeCollection(dictionaryObjectClass,
                                         defaultObjectsFromPlist(defaultPlistValue, truth, storage, dictionaryObjectClass));
    } else {
        collection->initializePlainCollection(dictionaryObjectClass, defaultPlistValue);
    }
    return collection;
}

std::shared_ptr<QVDictionaryProperty> QVDictionaryProperty::initWithIdentifierTruthStorageDictionaryObjectClassDefaultValue(
    std::string identifier, QVRuntimePropertyTruth truth, QVRuntimePropertyStorage storage,
    const QVRuntimeClass& dictionaryObjectClass, const std::optional<Objects>& defaultValue) {
    if (defaultValue && dictionaryObjectClass.isRuntimeObjectClass()) {
        for (const auto& entry : *defaultValue) {
            const auto& element = entry.second;
            if (!element || !dictionaryObjectClass.isInstance(*element)) {
                QVLogError("expected defaultValue with %@ objects, was given %@", dictionaryObjectClass.name,
                           element ? element->className() : std::string("nil"));
                return nullptr;
            }
        }
    }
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
