#include <RuntimeSystem_v2/QVRuntimeSystem.h>

#include <CorvexFoundation/QVFormat.h>
#include <CorvexFoundation/QVLog.h>

#include <algorithm>
#include <mutex>

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

QVRuntimeChildSlot::QVRuntimeChildSlot(QVRuntimeSystem* owner, std::string identifier,
                                       std::function<std::shared_ptr<QVRuntimeObject>(const std::string&)> make)
    : owner_(owner), identifier_(std::move(identifier)), make_(std::move(make)) {
    owner_->registerChildSlot(this);
}

std::shared_ptr<QVRuntimeObject> QVRuntimeChildSlot::object() const {
    return owner_->objectForIdentifier(identifier_);
}

QVRuntimeSystem::QVRuntimeSystem(Construct c, std::string identifier) : QVRuntimeObject(c, std::move(identifier)) {}

QVRuntimeSystem::~QVRuntimeSystem() {
    // Children that outlive the system must not keep a dead observer entry.
    for (const auto& [identifier, child] : objectDictionary_)
        child->removeObserver(static_cast<const QVRuntimeObjectObserver*>(this));
}

void QVRuntimeSystem::registerChildSlot(QVRuntimeChildSlot* slot) {
    slots_.push_back(slot);
}

void QVRuntimeSystem::setupDeclaredChildren() {
    for (auto* slot : slots_) {
        auto child = slot->make_(slot->identifier_);
        QVLogAssertText(child != nullptr, "object != nil", "could not make %@ of %@", slot->identifier_, identifier());
        if (child) setupRuntimeObject(child);
    }
    childrenDidSetUp();
}

bool QVRuntimeSystem::isDeclared(std::string_view identifier) const {
    return std::any_of(slots_.begin(), slots_.end(), [&](const auto* slot) { return slot->identifier_ == identifier; });
}

void QVRuntimeSystem::setupRuntimeObject(const std::shared_ptr<QVRuntimeObject>& object) {
    if (!object) return;
    const auto& id = object->identifier();
    QVLogAssertText(isDeclared(id), "[self respondsToSelector:NSSelectorFromString(identifier)]",
                    "object `%@` is not defined in %@", id, description());
    QVLogAssertText(!objectForIdentifier(id), "self.objectDictionary[identifier] == nil",
                    "duplicate runtimeObject with identifier: %@", id);
    QVLogAssertText(!object->parent(), "object.parent == nil", "object %@ already has a parent", object->description());
    {
        std::unique_lock<std::shared_mutex> guard(childrenLock_);
        objectDictionary_[id] = object;
    }
    auto self = std::static_pointer_cast<QVRuntimeSystem>(shared_from_this());
    object->setParent(self);
    object->addObserver(self);
}

std::vector<std::shared_ptr<QVRuntimeObject>> QVRuntimeSystem::allObjects() const {
    std::shared_lock<std::shared_mutex> guard(childrenLock_);
    std::vector<std::shared_ptr<QVRuntimeObject>> objects;
    objects.reserve(objectDictionary_.size());
    for (const auto& [identifier, object] : objectDictionary_) objects.push_back(object);
    return objects;
}

std::shared_ptr<QVRuntimeObject> QVRuntimeSystem::objectForIdentifier(std::string_view identifier) const {
    std::shared_lock<std::shared_mutex> guard(childrenLock_);
    auto it = objectDictionary_.find(identifier);
    return it == objectDictionary_.end() ? nullptr : it->second;
}

std::map<std::string, std::shared_ptr<QVRuntimeObject>, std::less<>> QVRuntimeSystem::objectDictionary() const {
    std::shared_lock<std::shared_mutex> guard(childrenLock_);
    return objectDictionary_;
}

void QVRuntimeSystem::setObjectDictionary(std::map<std::string, std::shared_ptr<QVRuntimeObject>, std::less<>> objects) {
    std::unique_lock<std::shared_mutex> guard(childrenLock_);
    objectDictionary_ = std::move(objects);
}

QVPlistValue QVRuntimeSystem::plistValue() const {
    std::lock_guard<std::mutex> guard(mutex());
    Dictionary dictionary;
    for (const auto& child : allObjects())
        if (auto value = child->plistValue()) dictionary.emplace(child->identifier(), std::move(*value));
    return Value(std::move(dictionary));
}

bool QVRuntimeSystem::isPlistValueEqualTo(const Value* value) const {
    const Dictionary* entries = value ? value->dictionary() : nullptr;
    if (!entries) return false;
    std::lock_guard<std::mutex> guard(mutex());
    std::size_t matched = 0;
    for (const auto& child : allObjects()) {
        auto it = entries->find(child->identifier());
        if (it == entries->end()) {
            // plistValue leaves a nil child out.
            if (!child->isPlistValueEqualTo(nullptr)) return false;
            continue;
        }
        if (!child->isPlistValueEqualTo(&it->second)) return false;
        ++matched;
    }
    return matched == entries->size();
}

QVPlistValue QVRuntimeSystem::defaultPlistValue() const {
    std::lock_guard<std::mutex> guard(mutex());
    Dictionary dictionary;
    for (const auto& child : allObjects())
        if (auto value = child->defaultPlistValue()) dictionary.emplace(child->identifier(), std::move(*value));
    return Value(std::move(dictionary));
}

bool QVRuntimeSystem::isDefault() const {
    const auto children = allObjects();
    return std::all_of(children.begin(), children.end(), [](const auto& child) { return child->isDefault(); });
}

void QVRuntimeSystem::resetToDefault() {
    // A read-only child would refuse the write by throwing; it is protected as on every other
    // path that writes a whole system.
    for (const auto& child : allObjects())
        if (!child->isReadOnly()) child->resetToDefault();
}

namespace {

// The dictionary of a system's entry, or null (with one assertion line) for any other object.
const Dictionary* systemDictionary(const QVPlistValue& entry, const QVRuntimeSystem& system) {
    if (entry && entry->isDictionary()) return entry->dictionary();
    QVLogAssertText(false, "[plistValue isKindOfClass:[NSDictionary class]]",
                    "expected a dictionary for %@, was given %@", system.identifier(), QVPlistValueClassName(entry));
    return nullptr;
}

}  // namespace

void QVRuntimeSystem::overrideObjectDefaultPlistValues(const QVPlistValue& dictionary) {
    const auto* entries = systemDictionary(dictionary, *this);
    if (!entries) return;
    for (const auto& child : allObjects()) {
        auto it = entries->find(child->identifier());
        if (it == entries->end()) continue;
        if (auto system = std::dynamic_pointer_cast<QVRuntimeSystem>(child)) {
            system->overrideObjectDefaultPlistValues(it->second);
        } else if (auto property = std::dynamic_pointer_cast<QVRuntimeProperty>(child)) {
            property->setDefaultPlistValue(it->second);
        } else {
            QVLogAssertText(false, "NO", "Unknown runtime object type: %@", child->className());
        }
    }
}

void QVRuntimeSystem::updateObjectPlistValues(const QVPlistValue& dictionary) {
    if (!dictionary) return;
    const auto* entries = systemDictionary(dictionary, *this);
    if (!entries) return;
    for (const auto& child : allObjects()) {
        if (child->isReadOnly()) continue;
        auto it = entries->find(child->identifier());
        if (it == entries->end()) continue;
        const QVPlistValue entry = isNilPlistPlaceholder(it->second) ? QVPlistValue() : QVPlistValue(it->second);
        if (auto system = std::dynamic_pointer_cast<QVRuntimeSystem>(child)) {
            system->updateObjectPlistValues(entry);
        } else if (auto property = std::dynamic_pointer_cast<QVRuntimeProperty>(child)) {
            property->setPlistValue(entry);
        } else {
            QVLogAssertText(false, "NO", "Unknown runtime object type: %@", child->className());
        }
    }
}

void QVRuntimeSystem::setReadOnly(bool readOnly) {
    QVRuntimeObject::setReadOnly(readOnly);
    for (const auto& child : allObjects()) child->setReadOnly(readOnly);
}

void QVRuntimeSystem::runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object) {
    QVLogAssertText(object && objectForIdentifier(object->identifier()),
                    "self.objectDictionary[object.identifier] != nil",
                    "notified of property change to %@, but %@ system does not know about it",
                    object ? object->identifier() : std::string("(null)"), identifier());
    tellObserversObjectDidChange();
}

std::shared_ptr<QVRuntimeObject> QVRuntimeSystem::copy() const {
    const auto& cls = runtimeClass();
    auto object = cls.makeObject ? cls.makeObject(identifier()) : nullptr;
    auto system = std::dynamic_pointer_cast<QVRuntimeSystem>(object);
    if (!system) return nullptr;
    system->overrideObjectDefaultPlistValues(defaultPlistValue());
    system->updateObjectPlistValues(plistValue());
    system->setAtomic(atomic());
    system->setParent(parent());
    system->setReadOnly(isReadOnly());
    return system;
}

std::string QVRuntimeSystem::description() const {
    auto text = QVStringWithFormat("<%@:%p %@ objects:{", className(), static_cast<const void*>(this), identifier());
    for (const auto& child : allObjects()) text += QVStringWithFormat(" %@,", child->identifier());
    return text + " }>";
}

const Value& QVRuntimeSystem::nilPlistPlaceholder() {
    static const auto* placeholder = new Value(QVEmptyDataPlaceholder());
    return *placeholder;
}

bool QVRuntimeSystem::isNilPlistPlaceholder(const QVPlistValue& object) {
    return QVIsEmptyDataPlaceholder(object);
}

bool QVRuntimeSystem::isNilPlistPlaceholder(const Value& object) {
    return QVIsEmptyDataPlaceholder(object);
}
