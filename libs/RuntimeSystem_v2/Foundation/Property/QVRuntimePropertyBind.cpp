#include <RuntimeSystem_v2/QVRuntimeProperty.h>
#include <RuntimeSystem_v2/QVRuntimePropertyBind.h>

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Thread.h>

std::shared_ptr<QVRuntimePropertyBind> QVRuntimePropertyBind::bindRuntimePropertyToObjectWithKeyPath(
    const std::shared_ptr<QVRuntimeProperty>& property, const std::shared_ptr<Platform::KeyValueObservable>& target,
    const std::string& keyPath) {
    QVLogAssertText(property && property->hasBoxedValue(), "[property respondsToSelector:@selector(value)]",
                    "must only bind to concrete subclass of QVRuntimeProperty");
    auto binding = std::make_shared<QVRuntimePropertyBind>(Private{}, property, target, keyPath);
    binding->initWithRuntimePropertyTargetObjectTargetKeyPath();
    return binding;
}

QVRuntimePropertyBind::QVRuntimePropertyBind(Private, const std::shared_ptr<QVRuntimeProperty>& property,
                                             const std::shared_ptr<Platform::KeyValueObservable>& target,
                                             std::string keyPath)
    : property_(property), target_(target), targetKeyPath_(std::move(keyPath)) {}

void QVRuntimePropertyBind::initWithRuntimePropertyTargetObjectTargetKeyPath() {
    // The property wins the first exchange.
    if (copyPropertyToTarget()) bind();
}

QVRuntimePropertyBind::~QVRuntimePropertyBind() {
    std::unique_ptr<Platform::KeyValueObservation> observation;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!bound_) return;
        bound_ = false;
        observation = std::move(observation_);
    }
    if (auto property = property_.lock()) property->removeObserver(static_cast<const QVRuntimeObjectObserver*>(this));
}

bool QVRuntimePropertyBind::isBound() const {
    std::lock_guard<std::mutex> guard(lock_);
    return bound_;
}

bool QVRuntimePropertyBind::isBoundTo(const std::shared_ptr<Platform::KeyValueObservable>& target) const {
    const auto current = target_.lock();
    return current && current == target;
}

void QVRuntimePropertyBind::bind() {
    auto property = property_.lock();
    auto target = target_.lock();
    if (!property || !target) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (bound_) {
        QVLogError("already bound");
        return;
    }
    if (ended_) return;
    property->addObserver(shared_from_this());
    observation_ = target->addObserverForKey<QVRuntimePropertyBind>(
        targetKeyPath_, shared_from_this(),
        [](QVRuntimePropertyBind& binding, const std::string& key) { binding.observeValueForKeyPath(key); });
    bound_ = true;
}

void QVRuntimePropertyBind::unbind() {
    std::unique_ptr<Platform::KeyValueObservation> observation;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!bound_) {
            QVLogError("nothing to unbind");
            return;
        }
        bound_ = false;
        observation = std::move(observation_);
    }
    if (auto property = property_.lock()) property->removeObserver(shared_from_this());
}

bool QVRuntimePropertyBind::targetIsGone() {
    if (!target_.expired()) return false;
    bool log = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        log = !ended_;
        ended_ = true;
    }
    if (log) {
        auto property = property_.lock();
        QVLogError("binding of %@ to %@ ended: its target is gone", property ? property->description() : "(null)",
                   targetKeyPath_);
    }
    return true;
}

bool QVRuntimePropertyBind::copyPropertyToTarget() {
    auto property = property_.lock();
    auto target = target_.lock();
    if (!target) {
        targetIsGone();
        return false;
    }
    if (property) target->setValueForKey(property->boxedValue(), targetKeyPath_);
    return true;
}

void QVRuntimePropertyBind::copyTargetToProperty() {
    auto property = property_.lock();
    auto target = target_.lock();
    if (!property || !target) return;
    try {
        property->setBoxedValue(target->valueForKey(targetKeyPath_));
    } catch (const QVRuntimePropertyReadOnlyException& e) {
        QVLogError("%@", e.what());
    }
}

void QVRuntimePropertyBind::runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object) {
    auto property = property_.lock();
    if (!property || object != property) return;
    auto self = shared_from_this();
    if (targetIsGone()) {
        if (isBound()) unbind();
        return;
    }
    unbind();
    if (copyPropertyToTarget()) bind();
}

void QVRuntimePropertyBind::observeValueForKeyPath(const std::string& keyPath) {
    if (keyPath != targetKeyPath_) return;
    auto work = [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->isBound()) return;
        self->unbind();
        self->copyTargetToProperty();
        self->bind();
    };
    if (Platform::isMainThread()) {
        work();
    } else {
        Platform::RunLoop::main().post(std::move(work));
    }
}
