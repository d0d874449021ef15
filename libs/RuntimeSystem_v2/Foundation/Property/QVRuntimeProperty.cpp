#include <RuntimeSystem_v2/QVRuntimeProperty.h>
#include <RuntimeSystem_v2/QVRuntimePropertyBind.h>

#include <CorvexFoundation/QVFormat.h>
#include <CorvexFoundation/QVLog.h>

QVRuntimeProperty::QVRuntimeProperty(Construct c, std::string identifier, QVRuntimePropertyTruth truth,
                                     QVRuntimePropertyStorage storage)
    : QVRuntimeObject(c, std::move(identifier)), truth_(truth), storage_(storage) {}

QVRuntimeProperty::~QVRuntimeProperty() = default;

void QVRuntimeProperty::initializeWithDefaultPlistValue(const QVPlistValue& defaultPlistValue) {
    checkPlistClass(defaultPlistValue, "defaultPlistValue");
    const auto t = truth();
    QVLogAssertText(t == QVRuntimePropertyTruthClient || t == QVRuntimePropertyTruthServer ||
                        t == QVRuntimePropertyTruthPrivate,
                    "truth valid", "Truth not valid for %@", className());
    setDefaultPlistValue(defaultPlistValue);
    setPlistValue(defaultPlistValue);
}

std::optional<QVPlistClass> QVRuntimeProperty::plistValueClass() const {
    QVLogAssertText(false, "NO", "Must override plistValueClass in subclass");
    return std::nullopt;
}

void QVRuntimeProperty::checkPlistClass(const QVPlistValue& value, const char* what) const {
    if (!value) return;
    const auto expected = plistValueClass();
    if (!expected || QVPlistIsKindOfClass(*value, *expected)) return;
    QVLogAssertText(false, "NO", "expected %@ of class %@, was given %@", what, QVPlistClassName(*expected),
                    QVPlistValueClassName(value));
}

void QVRuntimeProperty::throwReadOnly() const {
    throw QVRuntimePropertyReadOnlyException(QVStringWithFormat("QVRuntimeProperty %@ is readonly", description()));
}

QVPlistValue QVRuntimeProperty::plistValue() const {
    std::lock_guard<std::mutex> guard(mutex());
    return plistValue_;
}

bool QVRuntimeProperty::isPlistValueEqualTo(const Platform::Plist::Value* value) const {
    std::lock_guard<std::mutex> guard(mutex());
    return plistValue_ ? value && *plistValue_ == *value : !value;
}

QVPlistValue QVRuntimeProperty::defaultPlistValue() const {
    std::lock_guard<std::mutex> guard(mutex());
    return defaultPlistValue_;
}

void QVRuntimeProperty::plistValueWillChangeLocked(const QVPlistValue&) {}
void QVRuntimeProperty::defaultPlistValueWillChangeLocked(const QVPlistValue&) {}

void QVRuntimeProperty::setPlistValue(const QVPlistValue& value) {
    changePlistValue(value, [&] { plistValueWillChangeLocked(value); });
}

void QVRuntimeProperty::setDefaultPlistValue(const QVPlistValue& value) {
    changeDefaultPlistValue(value, [&] { defaultPlistValueWillChangeLocked(value); });
}

void QVRuntimeProperty::changeDefaultPlistValue(const QVPlistValue& value, const std::function<void()>& storeNative) {
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(mutex());
        checkPlistClass(value, "defaultPlistValue");
        const bool wasDefault = isDefaultLocked();
        const bool valueChanges = wasDefault && !(plistValue_ == value);
        // A read-only property refuses before anything is stored.
        if (valueChanges && isReadOnly()) throwReadOnly();
        storeNative();
        defaultPlistValue_ = value;
        if (wasDefault) {
            plistValueWillChangeLocked(value);
            checkPlistClass(value, "plistValue");
            plistValue_ = value;
            changed = valueChanges;
        }
    }
    if (changed) tellObserversObjectDidChange();
}

bool QVRuntimeProperty::isDefaultLocked() const {
    if (!plistValue_ && !defaultPlistValue_) return true;
    return plistValue_ == defaultPlistValue_;
}

bool QVRuntimeProperty::isDefault() const {
    std::lock_guard<std::mutex> guard(mutex());
    return isDefaultLocked();
}

void QVRuntimeProperty::resetToDefault() {
    setPlistValue(defaultPlistValue());
}

Platform::BoxedValue QVRuntimeProperty::boxedValue() const {
    return {};
}

void QVRuntimeProperty::setBoxedValue(const Platform::BoxedValue& value) {
    QVLogAssertText(false, "NO", "%@ has no native value to set to %@", description(), value.description());
}

std::shared_ptr<QVRuntimeObject> QVRuntimeProperty::copy() const {
    const auto& cls = runtimeClass();
    if (!cls.makeProperty) return nullptr;
    auto property = cls.makeProperty(identifier(), truth(), storage());
    property->setParent(parent());
    property->setDefaultPlistValue(defaultPlistValue());
    property->setPlistValue(plistValue());
    property->setTruth(truth());
    property->setStorage(storage());
    property->setReadOnly(isReadOnly());
    return property;
}

namespace {

std::string bindingKey(const Platform::KeyValueObservable* target, const std::string& keyPath) {
    return QVStringWithFormat("%@:%p.%@", target ? QVClassName(typeid(*target)) : std::string("(null)"),
                              static_cast<const void*>(target), keyPath);
}

}  // namespace

void QVRuntimeProperty::bindToObjectWithKeyPath(const std::shared_ptr<Platform::KeyValueObservable>& target,
                                                const std::string& keyPath) {
    if (isReadOnly()) throwReadOnly();
    if (!target) return;
    const auto key = bindingKey(target.get(), keyPath);
    std::shared_ptr<QVRuntimePropertyBind> stale;
    {
        std::lock_guard<std::mutex> guard(bindingsLock_);
        auto it = bindings_.find(key);
        if (it != bindings_.end()) {
            // The same key under a reused address belongs to a target that is gone: replace it.
            if (it->second->isBoundTo(target)) {
                QVLogError("bind already in place for: %@", key);
                return;
            }
            stale = std::move(it->second);
            bindings_.erase(it);
        }
    }
    stale.reset();  // ends the old binding outside the lock
    auto self = std::static_pointer_cast<QVRuntimeProperty>(shared_from_this());
    auto binding = QVRuntimePropertyBind::bindRuntimePropertyToObjectWithKeyPath(self, target, keyPath);
    std::lock_guard<std::mutex> guard(bindingsLock_);
    bindings_[key] = std::move(binding);
}

void QVRuntimeProperty::unbindObjectWithKeyPath(const Platform::KeyValueObservable* target, const std::string& keyPath) {
    std::shared_ptr<QVRuntimePropertyBind> binding;
    {
        std::lock_guard<std::mutex> guard(bindingsLock_);
        auto it = bindings_.find(bindingKey(target, keyPath));
        if (it == bindings_.end()) return;
        binding = std::move(it->second);
        bindings_.erase(it);
    }
    // Released here, outside the lock: its destructor unbinds.
}

std::map<std::string, std::shared_ptr<QVRuntimePropertyBind>> QVRuntimeProperty::bindings() const {
    std::lock_guard<std::mutex> guard(bindingsLock_);
    return bindings_;
}
