#pragma once
// A two-way binding of a runtime property to one key of a key-value-observable object. Made and
// owned by the property (QVRuntimeProperty::bindToObjectWithKeyPath); ends when released.
//
// At creation the property's value is copied to the target's key; afterwards a change of the
// property is copied to the target (on the observer callback queue, the main loop), and a change
// of the target's key to the property: at once on the main thread, otherwise on the main loop.
// Neither side is observed while a copy runs, so no copy echoes back.
//
// The binding holds the property and its target weakly. A target that goes away without being
// unbound ends the binding with one log line; nothing is written through it.
#include <RuntimeSystem_v2/QVRuntimeObjectObserver.h>

#include <Platform/Base/KeyValueObserving.h>

#include <memory>
#include <mutex>
#include <string>

class QVRuntimeProperty;

class QVRuntimePropertyBind final : public QVRuntimeObjectObserver,
                                    public std::enable_shared_from_this<QVRuntimePropertyBind> {
    struct Private {};

public:
    // Logs "must only bind to concrete subclass of QVRuntimeProperty" for a property without a
    // native value (and goes on), then makes the binding.
    static std::shared_ptr<QVRuntimePropertyBind> bindRuntimePropertyToObjectWithKeyPath(
        const std::shared_ptr<QVRuntimeProperty>& property, const std::shared_ptr<Platform::KeyValueObservable>& target,
        const std::string& keyPath);

    QVRuntimePropertyBind(Private, const std::shared_ptr<QVRuntimeProperty>& property,
                          const std::shared_ptr<Platform::KeyValueObservable>& target, std::string keyPath);
    ~QVRuntimePropertyBind() override;
    QVRuntimePropertyBind(const QVRuntimePropertyBind&) = delete;
    QVRuntimePropertyBind& operator=(const QVRuntimePropertyBind&) = delete;

    bool isBound() const;
    std::shared_ptr<QVRuntimeProperty> property() const { return property_.lock(); }
    // Null once the target is gone.
    std::shared_ptr<Platform::KeyValueObservable> targetObject() const { return target_.lock(); }
    const std::string& targetKeyPath() const { return targetKeyPath_; }
    // Whether the target is this very object and still exists.
    bool isBoundTo(const std::shared_ptr<Platform::KeyValueObservable>& target) const;

    // Property side: a change of the bound property is copied to the target.
    void runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object) override;
    // Target side: a change of the target's key is copied to the property.
    void observeValueForKeyPath(const std::string& keyPath);

private:
    void initWithRuntimePropertyTargetObjectTargetKeyPath();
    void bind();
    void unbind();
    // A copy with both sides unobserved; false when the target is gone (the binding then ended).
    bool copyPropertyToTarget();
    void copyTargetToProperty();
    bool targetIsGone();

    mutable std::mutex lock_;
    bool bound_ = false;
    bool ended_ = false;
    std::weak_ptr<QVRuntimeProperty> property_;
    std::weak_ptr<Platform::KeyValueObservable> target_;
    const std::string targetKeyPath_;
    std::unique_ptr<Platform::KeyValueObservation> observation_;
};
