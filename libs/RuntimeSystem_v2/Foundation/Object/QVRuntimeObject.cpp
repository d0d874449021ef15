#include <RuntimeSystem_v2/QVRuntimeObject.h>

#include <CorvexFoundation/QVFormat.h>
#include <CorvexFoundation/QVLog.h>
#include <CorvexFoundation/QVWeakObserverWrapper.h>

#include <algorithm>
#include <vector>

namespace {

struct CallbackQueues {
    std::mutex lock;
    Platform::RunLoop* current = nullptr;
    std::vector<Platform::RunLoop*> marked;
};

CallbackQueues& callbackQueues() {
    // Never destroyed: notifications may still be posted while the process exits.
    static auto* queues = [] {
        auto* q = new CallbackQueues;
        q->current = &Platform::RunLoop::main();
        q->marked.push_back(q->current);
        return q;
    }();
    return *queues;
}

}  // namespace

const QVRuntimeClass& QVRuntimeObjectClass() {
    static const QVRuntimeClass cls(
        QVRuntimeClass::Kind::Object, "QVRuntimeObject", std::nullopt, [](const QVRuntimeObject&) { return true; },
        [](const std::string& identifier) { return QVRuntimeObject::initWithIdentifier(identifier); }, nullptr);
    return cls;
}

QVRuntimeObject::QVRuntimeObject(Construct, std::string identifier)
    : identifier_(std::move(identifier)), runtimeClass_(&QVRuntimeObjectClass()) {}

QVRuntimeObject::~QVRuntimeObject() = default;

std::shared_ptr<QVRuntimeObject> QVRuntimeObject::initWithIdentifier(std::string identifier) {
    return std::make_shared<QVRuntimeObject>(Construct{}, std::move(identifier));
}

Platform::RunLoop& QVRuntimeObject::observerCallbackQueue() {
    auto& queues = callbackQueues();
    std::lock_guard<std::mutex> guard(queues.lock);
    return *queues.current;
}

void QVRuntimeObject::setObserverCallbackQueue(Platform::RunLoop& queue) {
    auto& queues = callbackQueues();
    std::lock_guard<std::mutex> guard(queues.lock);
    queues.current = &queue;
    if (std::find(queues.marked.begin(), queues.marked.end(), &queue) == queues.marked.end())
        queues.marked.push_back(&queue);
}

bool QVRuntimeObject::isOnObserverCallbackQueue() {
    auto& queues = callbackQueues();
    std::lock_guard<std::mutex> guard(queues.lock);
    return std::any_of(queues.marked.begin(), queues.marked.end(), [](Platform::RunLoop* loop) { return loop->isCurrent(); });
}

void QVRuntimeObject::setReadOnly(bool readOnly) {
    readOnly_.store(readOnly);
}

std::shared_ptr<QVRuntimeObject> QVRuntimeObject::parent() const {
    std::lock_guard<std::mutex> guard(parentLock_);
    return parent_.lock();
}

void QVRuntimeObject::setParent(const std::shared_ptr<QVRuntimeObject>& parent) {
    std::lock_guard<std::mutex> guard(parentLock_);
    parent_ = parent;
}

void QVRuntimeObject::addObserver(const std::shared_ptr<QVRuntimeObjectObserver>& observer) {
    std::lock_guard<std::mutex> guard(observersLock_);
    if (!observerRepository_.containsObserver(observer)) observerRepository_.addObserver(observer);
}

void QVRuntimeObject::removeObserver(const std::shared_ptr<QVRuntimeObjectObserver>& observer) {
    std::lock_guard<std::mutex> guard(observersLock_);
    observerRepository_.removeObserver(observer);
}

void QVRuntimeObject::removeObserver(const QVRuntimeObjectObserver* observer) {
    std::lock_guard<std::mutex> guard(observersLock_);
    observerRepository_.removeObserver(observer);
}

bool QVRuntimeObject::containsObserver(const std::shared_ptr<QVRuntimeObjectObserver>& observer) const {
    std::lock_guard<std::mutex> guard(observersLock_);
    return observerRepository_.containsObserver(observer);
}

void QVRuntimeObject::tellObserversObjectDidChange() {
    if (!isOnObserverCallbackQueue()) {
        auto self = weak_from_this().lock();
        if (!self) return;  // being destroyed: nobody can be told about it any more
        observerCallbackQueue().post([self] { self->tellObserversObjectDidChange(); });
        return;
    }
    std::vector<std::shared_ptr<QVRuntimeObjectObserver>> observers;
    {
        std::lock_guard<std::mutex> guard(observersLock_);
        observers = observerRepository_.allObservers();
        // Observers that went away are logged once by allObservers and then dropped.
        if (observers.size() != observerRepository_.count()) observerRepository_.removeVanishedObservers();
    }
    if (observers.empty()) return;
    auto self = shared_from_this();
    for (const auto& observer : observers) observer->runtimeObjectDidChange(self);
}

bool QVRuntimeObject::isEqual(const QVRuntimeObject& other) const {
    if (this == &other) return true;
    if (!runtimeClass_->isInstance(other)) return false;
    if (identifier_ != other.identifier_) return false;
    // One side is built, the other compared in place; never both locks at once.
    const auto mine = plistValue();
    return other.isPlistValueEqualTo(mine ? &*mine : nullptr);
}

bool QVRuntimeObject::isPlistValueEqualTo(const Platform::Plist::Value* value) const {
    const auto mine = plistValue();
    return mine ? value && *mine == *value : !value;
}

std::shared_ptr<QVRuntimeObject> QVRuntimeObject::copy() const {
    auto object = runtimeClass_->makeObject ? runtimeClass_->makeObject(identifier_) : nullptr;
    if (!object) return nullptr;
    object->setParent(parent());
    object->setReadOnly(isReadOnly());
    return object;
}

QVPlistValue QVRuntimeObject::plistValue() const {
    QVLogAssertText(false, "NO", "Abstract, implement in subclass");
    return std::nullopt;
}

QVPlistValue QVRuntimeObject::defaultPlistValue() const {
    QVLogAssertText(false, "NO", "Abstract, implement in subclass");
    return std::nullopt;
}

bool QVRuntimeObject::isDefault() const {
    QVLogAssertText(false, "NO", "Abstract, implement in subclass");
    return false;
}

void QVRuntimeObject::resetToDefault() {
    QVLogAssertText(false, "NO", "Abstract, implement in subclass");
}

std::string QVRuntimeObject::className() const {
    return QVClassName(typeid(*this));
}

std::string QVRuntimeObject::description() const {
    return QVStringWithFormat("<%@:%p %@>", className(), static_cast<const void*>(this), identifier_);
}
