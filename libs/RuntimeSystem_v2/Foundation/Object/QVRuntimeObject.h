#pragma once
// The base of every node of the runtime tree: an identifier (the node's key in its parent and in
// property lists), a weak link to its parent, a read-only flag, weakly held observers with one
// change notification, and a per-object lock. It holds no value of its own; the value interface
// (plistValue, defaultPlistValue, isDefault, resetToDefault) belongs to the subclasses.
//
// Objects are made by the static factories of the subclasses and always owned by shared_ptr.
// Every change notification of the tree is delivered on the observer callback queue (the main
// run loop): at once, before the changing call returns, when the change happens on that queue's
// thread; otherwise posted to it. Observers may be added and removed from any thread; the list
// has its own lock, delivery walks a snapshot and holds no lock while observers run.
#include <RuntimeSystem_v2/QVRuntimeClass.h>
#include <RuntimeSystem_v2/QVRuntimeObjectObserver.h>
#include <RuntimeSystem_v2/QVRuntimePlist.h>

#include <CorvexFoundation/QVWeakObserverRepository.h>
#include <Platform/Base/RunLoop.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class QVRuntimeObject : public std::enable_shared_from_this<QVRuntimeObject> {
protected:
    // Pass key of the constructors: only the factories of the model's classes make objects.
    // Subclasses take it first and may inherit their base's constructor.
    class Construct {
        Construct() = default;
        friend class QVRuntimeObject;
    };

public:
    QVRuntimeObject(Construct, std::string identifier);
    virtual ~QVRuntimeObject();
    QVRuntimeObject(const QVRuntimeObject&) = delete;
    QVRuntimeObject& operator=(const QVRuntimeObject&) = delete;

    // A free runtime object of this exact class (only useful as a base or in tests).
    static std::shared_ptr<QVRuntimeObject> initWithIdentifier(std::string identifier);

    // The run loop on which all change notifications of runtime objects are delivered; the main
    // run loop until set. A loop once set stays marked as a callback queue.
    static Platform::RunLoop& observerCallbackQueue();
    static void setObserverCallbackQueue(Platform::RunLoop& queue);
    // Whether the caller runs on a loop marked as the observer callback queue.
    static bool isOnObserverCallbackQueue();

    const std::string& identifier() const { return identifier_; }
    bool isReadOnly() const { return readOnly_.load(); }
    virtual void setReadOnly(bool readOnly);
    // Marks a subtree that this side owns but the peer may write (checked where sync applies
    // received entries).
    bool isPeerWritable() const { return peerWritable_.load(); }
    void setPeerWritable(bool peerWritable) { peerWritable_.store(peerWritable); }
    std::shared_ptr<QVRuntimeObject> parent() const;
    void setParent(const std::shared_ptr<QVRuntimeObject>& parent);

    // The per-object lock (not recursive). Systems and collections hold it while they build a
    // property list or swap their value; properties while they change their value.
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    std::mutex& mutex() const { return mutex_; }

    // Adds the observer once (held weakly); a second add changes nothing.
    void addObserver(const std::shared_ptr<QVRuntimeObjectObserver>& observer);
    void removeObserver(const std::shared_ptr<QVRuntimeObjectObserver>& observer);
    // For an observer's destructor, when no shared_ptr to it can be had any more.
    void removeObserver(const QVRuntimeObjectObserver* observer);
    bool containsObserver(const std::shared_ptr<QVRuntimeObjectObserver>& observer) const;
    // Tells every live observer that this object changed (see the header comment).
    void tellObserversObjectDidChange();

    // Same object; else the other is of this class or a subclass, with the same identifier and
    // an equal plistValue (both nil counts as equal).
    virtual bool isEqual(const QVRuntimeObject& other) const;
    // A new object of the same class with the same identifier, parent (a weak link only: the
    // parent does not list the copy) and read-only flag; no observers. Subclasses extend it.
    virtual std::shared_ptr<QVRuntimeObject> copy() const;

    // The value interface; the base logs "Abstract, implement in subclass" and yields nil / NO.
    virtual QVPlistValue plistValue() const;
    // Whether plistValue() equals value (nullptr standing for nil), compared where the value
    // lives instead of building plistValue(); the base builds it and compares.
    virtual bool isPlistValueEqualTo(const Platform::Plist::Value* value) const;
    virtual QVPlistValue defaultPlistValue() const;
    virtual bool isDefault() const;
    virtual void resetToDefault();

    // The readable class name ("QVBooleanProperty").
    std::string className() const;
    // "<%@:%p %@>" with the class name, address and identifier.
    virtual std::string description() const;

    // The class this object was made as (set by the factories).
    const QVRuntimeClass& runtimeClass() const { return *runtimeClass_; }

protected:
    // Factories call it once, right after construction.
    void setRuntimeClass(const QVRuntimeClass& runtimeClass) { runtimeClass_ = &runtimeClass; }
    static Construct construct() { return Construct{}; }

private:
    std::atomic<bool> readOnly_{false};
    std::atomic<bool> peerWritable_{false};
    const std::string identifier_;
    mutable std::mutex parentLock_;
    std::weak_ptr<QVRuntimeObject> parent_;
    mutable std::mutex observersLock_;
    QVWeakObserverRepository<QVRuntimeObjectObserver> observerRepository_;
    mutable std::mutex mutex_;
    const QVRuntimeClass* runtimeClass_;
};

// The descriptor of QVRuntimeObject itself.
const QVRuntimeClass& QVRuntimeObjectClass();
