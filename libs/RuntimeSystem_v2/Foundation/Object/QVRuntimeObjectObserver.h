#pragma once
// What observers of runtime objects implement. Called on the observer callback queue (the main
// run loop), with the object that changed.
#include <memory>

class QVRuntimeObject;

class QVRuntimeObjectObserver {
public:
    virtual ~QVRuntimeObjectObserver() = default;
    virtual void runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object) = 0;
};
