#include <RuntimeSystem_v2/QVCollectionProperty.h>

#include <CorvexFoundation/QVFormat.h>
#include <CorvexFoundation/QVLog.h>

#include <algorithm>

using Platform::Plist::Value;

namespace {

// Index / key plumbing of the two collection kinds.
std::string elementIdentifier(std::size_t index) {
    return QVStringWithFormat("%lu", static_cast<unsigned long>(index));
}
const std::string& elementIdentifier(const std::string& key) {
    return key;
}

template <class F>
void forEachEntry(const Platform::Plist::Array& list, F&& f) {
    for (std::size_t i = 0; i < list.size(); ++i) f(i, list[i]);
}
template <class F>
void forEachEntry(const Platform::Plist::Dictionary& list, F&& f) {
    for (const auto& [key, entry] : list) f(key, entry);
}

template <class F>
void forEachObject(const std::vector<std::shared_ptr<QVRuntimeObject>>& objects, F&& f) {
    for (std::size_t i = 0; i < objects.size(); ++i) f(i, objects[i]);
}
template <class F>
void forEachObject(const std::map<std::string, std::shared_ptr<QVRuntimeObject>>& objects, F&& f) {
    for (const auto& [key, object] : objects) f(key, object);
}

const Value* findEntry(const Platform::Plist::Array& list, std::size_t i) {
    return i < list.size() ? &list[i] : nullptr;
}
const Value* findEntry(const Platform::Plist::Dictionary& list, const std::string& key) {
    auto it = list.find(key);
    return it == list.end() ? nullptr : &it->second;
}

std::shared_ptr<QVRuntimeObject> findObject(const std::vector<std::shared_ptr<QVRuntimeObject>>& objects, std::size_t i) {
    return i < objects.size() ? objects[i] : nullptr;
}
std::shared_ptr<QVRuntimeObject> findObject(const std::map<std::string, std::shared_ptr<QVRuntimeObject>>& objects,
                                            const std::string& key) {
    auto it = objects.find(key);
    return it == objects.end() ? nullptr : it->second;
}

// Arrays append (a skipped place moves the later elements down); dictionaries keep the key.
void addObject(std::vector<std::shared_ptr<QVRuntimeObject>>& objects, std::size_t, std::shared_ptr<QVRuntimeObject> o) {
    objects.push_back(std::move(o));
}
void addObject(std::map<std::string, std::shared_ptr<QVRuntimeObject>>& objects, const std::string& key,
               std::shared_ptr<QVRuntimeObject> o) {
    objects.emplace(key, std::move(o));
}
void addEntry(Platform::Plist::Array& list, std::size_t, Value v) {
    list.push_back(std::move(v));
}
void addEntry(Platform::Plist::Dictionary& list, const std::string& key, Value v) {
    list.emplace(key, std::move(v));
}

template <class Objects>
std::vector<std::shared_ptr<QVRuntimeObject>> elementsOf(const std::optional<Objects>& objects) {
    std::vector<std::shared_ptr<QVRuntimeObject>> elements;
    if (objects) forEachObject(*objects, [&](const auto&, const auto& o) { elements.push_back(o); });
    return elements;
}

}  // namespace

template <class Policy>
QVCollectionProperty<Policy>::QVCollectionProperty(Construct c, std::string identifier, QVRuntimePropertyTruth truth,
                                                   QVRuntimePropertyStorage storage)
    : QVRuntimeProperty(c, std::move(identifier), truth, storage),
      elementClass_(&QVRuntimeClass::plist(QVPlistClass::String)) {}

template <class Policy>
QVCollectionProperty<Policy>::~QVCollectionProperty() {
    for (const auto& element : elementsOf(value_))
        element->removeObserver(static_cast<const QVRuntimeObjectObserver*>(this));
}

template <class Policy>
const QVRuntimeClass& QVCollectionProperty<Policy>::elementClass() const {
    return *elementClass_.load();
}

template <class Policy>
void QVCollectionProperty<Policy>::setElementClass(const QVRuntimeClass& elementClass) {
    elementClass_.store(&elementClass);
}

template <class Policy>
void QVCollectionProperty<Policy>::initializeCollection(const QVRuntimeClass& elementClass,
                                                        const std::optional<Objects>& defaults) {
    setElementClass(elementClass);
    setDefaultValue(defaults);
    setValue(defaults);
}

template <class Policy>
void QVCollectionProperty<Policy>::initializePlainCollection(const QVRuntimeClass& elementClass, const QVPlistValue& list) {
    setElementClass(elementClass);
    setDefaultPlistValue(list);
}

template <class Policy>
void QVCollectionProperty<Policy>::initializeFromDefaultList(const QVRuntimeClass& elementClass, const QVPlistValue& list) {
    if (elementClass.isRuntimeObjectClass())
        initializeCollection(elementClass, defaultObjectsFromPlist(list, truth(), storage(), elementClass));
    else
        initializePlainCollection(elementClass, list);
}

template <class Policy>
bool QVCollectionProperty<Policy>::isValidDefaultList(const QVPlistValue& list) {
    if (!list || QVPlistIsKindOfClass(*list, Policy::plistClass)) return true;
    QVLogError("expected defaultPlistValue of class %@, was given %@", QVPlistClassName(Policy::plistClass),
               QVPlistValueClassName(list));
    return false;
}

template <class Policy>
bool QVCollectionProperty<Policy>::isValidDefaultObjects(const QVRuntimeClass& elementClass,
                                                         const std::optional<Objects>& objects) {
    if (!objects || !elementClass.isRuntimeObjectClass()) return true;
    bool valid = true;
    forEachObject(*objects, [&](const auto&, const auto& element) {
        if (!valid || (element && elementClass.isInstance(*element))) return;
        QVLogError("expected defaultValue with %@ objects, was given %@", elementClass.name,
                   element ? element->className() : std::string("nil"));
        valid = false;
    });
    return valid;
}

template <class Policy>
std::optional<typename Policy::Objects> QVCollectionProperty<Policy>::deepCopy(const std::optional<Objects>& objects) {
    if (!objects) return std::nullopt;
    Objects copies;
    forEachObject(*objects, [&](const auto& key, const auto& object) {
        if (auto copy = object->copy()) addObject(copies, key, std::move(copy));
    });
    return copies;
}

template <class Policy>
bool QVCollectionProperty<Policy>::equalObjects(const std::optional<Objects>& a, const std::optional<Objects>& b) {
    if (!a || !b) return !a && !b;
    if (a->size() != b->size()) return false;
    bool equal = true;
    forEachObject(*a, [&](const auto& key, const auto& object) {
        if (!equal) return;
        auto other = findObject(*b, key);
        equal = other && (object == other || object->isEqual(*other));
    });
    return equal;
}

template <class Policy>
std::optional<typename Policy::Objects> QVCollectionProperty<Policy>::value() const {
    std::lock_guard<std::mutex> guard(mutex());
    return value_;
}

template <class Policy>
std::optional<typename Policy::Objects> QVCollectionProperty<Policy>::defaultValue() const {
    std::lock_guard<std::mutex> guard(mutex());
    return defaultValue_;
}

template <class Policy>
void QVCollectionProperty<Policy>::swapValueLocked(const std::optional<Objects>& value) {
    auto self = std::dynamic_pointer_cast<QVRuntimeObjectObserver>(shared_from_this());
    for (const auto& element : elementsOf(value_)) element->removeObserver(self);
    value_ = value;
    for (const auto& element : elementsOf(value_)) element->addObserver(self);
}

template <class Policy>
void QVCollectionProperty<Policy>::setValue(const std::optional<Objects>& value) {
    {
        std::lock_guard<std::mutex> guard(mutex());
        if (equalObjects(value_, value)) return;
        swapValueLocked(value);
    }
    tellObserversObjectDidChange();
}

template <class Policy>
void QVCollectionProperty<Policy>::setDefaultValue(const std::optional<Objects>& value) {
    // Copies are made before the lock: copying runs the elements' own code.
    auto copies = deepCopy(value);
    std::lock_guard<std::mutex> guard(mutex());
    const bool wasDefault = isDefaultLocked();
    defaultValue_ = std::move(copies);
    if (wasDefault) swapValueLocked(value);
}

template <class Policy>
bool QVCollectionProperty<Policy>::isDefaultLocked() const {
    if (isPlain()) {
        if (!plainValue_ && !plainDefault_) return true;
        return plainValue_ == plainDefault_;
    }
    return equalObjects(value_, defaultValue_);
}

template <class Policy>
bool QVCollectionProperty<Policy>::isDefault() const {
    std::lock_guard<std::mutex> guard(mutex());
    return isDefaultLocked();
}

template <class Policy>
QVPlistValue QVCollectionProperty<Policy>::plistValue() const {
    std::lock_guard<std::mutex> guard(mutex());
    if (isPlain()) return plainValue_;
    if (!value_) return std::nullopt;
    List list;
    forEachObject(*value_, [&](const auto& key, const auto& element) {
        auto defaultElement = defaultValue_ ? findObject(*defaultValue_, key) : nullptr;
        if (defaultElement && defaultElement->isEqual(*element)) {
            addEntry(list, key, QVEmptyDataPlaceholder());
            return;
        }
        // An element without a value (a string or date element) cannot be written: nil placeholder.
        auto plist = element->plistValue();
        addEntry(list, key, plist ? std::move(*plist) : QVRuntimeSystem::nilPlistPlaceholder());
    });
    return Value(std::move(list));
}

template <class Policy>
bool QVCollectionProperty<Policy>::isPlistValueEqualTo(const Value* value) const {
    std::lock_guard<std::mutex> guard(mutex());
    if (isPlain()) return plainValue_ ? value && *plainValue_ == *value : !value;
    if (!value_) return !value;
    const List* entries = value ? Policy::list(*value) : nullptr;
    if (!entries || entries->size() != value_->size()) return false;
    bool equal = true;
    forEachObject(*value_, [&](const auto& key, const auto& element) {
        if (!equal) return;
        const Value* entry = findEntry(*entries, key);
        if (!entry) {
            equal = false;
            return;
        }
        auto defaultElement = defaultValue_ ? findObject(*defaultValue_, key) : nullptr;
        const bool placeholder = QVIsEmptyDataPlaceholder(*entry);
        if (!placeholder) {
            // Written as itself only when it differs from its default element.
            equal = element->isPlistValueEqualTo(entry) && !(defaultElement && defaultElement->isEqual(*element));
            return;
        }
        // An empty data object: the default placeholder, the nil placeholder, or an empty value.
        equal = (defaultElement && defaultElement->isEqual(*element)) || element->isPlistValueEqualTo(nullptr) ||
                element->isPlistValueEqualTo(entry);
    });
    return equal;
}

template <class Policy>
QVPlistValue QVCollectionProperty<Policy>::defaultPlistValue() const {
    std::lock_guard<std::mutex> guard(mutex());
    if (isPlain()) return plainDefault_;
    if (!defaultValue_) return std::nullopt;
    List list;
    forEachObject(*defaultValue_, [&](const auto& key, const auto& element) {
        auto plist = element->defaultPlistValue();
        addEntry(list, key, plist ? std::move(*plist) : QVRuntimeSystem::nilPlistPlaceholder());
    });
    return Value(std::move(list));
}

template <class Policy>
std::optional<typename Policy::Objects> QVCollectionProperty<Policy>::defaultObjectsFromPlist(
    const QVPlistValue& list, QVRuntimePropertyTruth truth, QVRuntimePropertyStorage storage,
    const QVRuntimeClass& elementClass) {
    const List* entries = list ? Policy::list(*list) : nullptr;
    if (!entries || !elementClass.isRuntimeObjectClass()) return std::nullopt;
    Objects objects;
    forEachEntry(*entries, [&](const auto& key, const Value& entry) {
        const std::string identifier = elementIdentifier(key);
        if (elementClass.isSystemClass()) {
            auto system = std::dynamic_pointer_cast<QVRuntimeSystem>(elementClass.makeObject(identifier));
            if (!system) return;
            system->overrideObjectDefaultPlistValues(entry);
            addObject(objects, key, std::move(system));
        } else if (elementClass.isPropertyClass() && elementClass.makeProperty) {
            auto property = elementClass.makeProperty(identifier, truth, storage);
            property->initializeWithDefaultPlistValue(entry);
            addObject(objects, key, std::move(property));
        }
        // Another runtime-object class: a property-list entry is never one of its instances.
    });
    return objects;
}

template <class Policy>
void QVCollectionProperty<Policy>::setPlistValue(const QVPlistValue& value) {
    const List* entries = value ? Policy::list(*value) : nullptr;
    if (isPlain()) {
        QVPlistValue list = entries ? value : std::nullopt;
        {
            std::lock_guard<std::mutex> guard(mutex());
            if (plainValue_ == list) return;
            plainValue_ = std::move(list);
        }
        tellObserversObjectDidChange();
        return;
    }
    if (!entries) {
        setValue(std::nullopt);
        return;
    }
    std::optional<Objects> current, defaults;
    {
        std::lock_guard<std::mutex> guard(mutex());
        current = value_;
        defaults = defaultValue_;
    }
    const auto& cls = elementClass();
    Objects objects;
    // Current elements by their own identifiers, for entries that name theirs.
    std::map<std::string, std::vector<std::shared_ptr<QVRuntimeObject>>> named;
    if (entryIdentifier_ && current)
        forEachObject(*current, [&](const auto&, const auto& o) {
            if (o) named[o->identifier()].push_back(o);
        });
    std::map<std::string, size_t> namedTaken;
    forEachEntry(*entries, [&](const auto& key, const Value& entry) {
        if (isDefaultValuePlaceholder(entry)) {
            auto defaultElement = defaults ? findObject(*defaults, key) : nullptr;
            if (!defaultElement) {
                logMissingDefault(key);
                return;
            }
            if (auto copy = defaultElement->copy()) addObject(objects, key, std::move(copy));
            return;
        }
        const auto name = entryIdentifier_ ? entryIdentifier_(entry) : std::nullopt;
        std::shared_ptr<QVRuntimeObject> element;
        if (name) {
            const auto found = named.find(*name);
            size_t& taken = namedTaken[*name];
            if (found != named.end() && taken < found->second.size()) element = found->second[taken];
            ++taken;
        } else if (current) {
            element = findObject(*current, key);
        }
        const std::string identifier = name ? *name : std::string(elementIdentifier(key));
        if (cls.isPropertyClass() && cls.makeProperty) {
            auto property = std::dynamic_pointer_cast<QVRuntimeProperty>(element);
            if (!property) property = cls.makeProperty(identifier, truth(), storage());
            property->setPlistValue(entry);
            addObject(objects, key, std::move(property));
        } else if (cls.isSystemClass()) {
            auto system = std::dynamic_pointer_cast<QVRuntimeSystem>(element);
            if (!system) system = std::dynamic_pointer_cast<QVRuntimeSystem>(cls.makeObject(identifier));
            if (!system) return;
            system->updateObjectPlistValues(entry);
            addObject(objects, key, std::move(system));
        } else {
            QVLogAssertText(false, "NO", "Don't know how to update %@ with plist value of %@", cls.name,
                            entry.description());
        }
    });
    if (objects.empty()) {
        setValue(std::nullopt);
        return;
    }
    setValue(objects);
}

template <class Policy>
void QVCollectionProperty<Policy>::setDefaultPlistValue(const QVPlistValue& value) {
    if (isPlain()) {
        const List* entries = value ? Policy::list(*value) : nullptr;
        QVPlistValue list = entries ? value : std::nullopt;
        bool changed = false;
        {
            std::lock_guard<std::mutex> guard(mutex());
            const bool wasDefault = isDefaultLocked();
            plainDefault_ = list;
            if (wasDefault && !(plainValue_ == list)) {
                plainValue_ = list;
                changed = true;
            }
        }
        if (changed) tellObserversObjectDidChange();
        return;
    }
    setDefaultValue(defaultObjectsFromPlist(value, truth(), storage(), elementClass()));
}

template <class Policy>
void QVCollectionProperty<Policy>::resetToDefault() {
    if (isPlain()) {
        setPlistValue(defaultPlistValue());
        return;
    }
    setValue(deepCopy(defaultValue()));
}

template <class Policy>
void QVCollectionProperty<Policy>::runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object) {
    bool isElement = false;
    {
        std::lock_guard<std::mutex> guard(mutex());
        if (value_) forEachObject(*value_, [&](const auto&, const auto& element) { isElement = isElement || element == object; });
    }
    if (isElement) tellObserversObjectDidChange();
}

template <class Policy>
std::shared_ptr<QVRuntimeObject> QVCollectionProperty<Policy>::copy() const {
    const auto& cls = runtimeClass();
    if (!cls.makeProperty) return nullptr;
    auto collection = std::dynamic_pointer_cast<QVCollectionProperty<Policy>>(cls.makeProperty(identifier(), truth(), storage()));
    if (!collection) return nullptr;
    const auto& elements = elementClass();
    if (elements.isRuntimeObjectClass()) {
        collection->initializeCollection(elements, defaultObjectsFromPlist(defaultPlistValue(), truth(), storage(), elements));
    } else {
        collection->initializePlainCollection(elements, defaultPlistValue());
    }
    collection->setParent(parent());
    collection->setReadOnly(isReadOnly());
    collection->setPlistValue(plistValue());
    return collection;
}

template class QVCollectionProperty<QVArrayCollectionPolicy>;
template class QVCollectionProperty<QVDictionaryCollectionPolicy>;
