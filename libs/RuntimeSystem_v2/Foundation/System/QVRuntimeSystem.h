#pragma once
// An inner node of the runtime tree: a named container of child runtime objects (properties,
// collections and further systems). It turns its children into one property-list dictionary and
// back, passes defaults and values down, resets and locks them as a whole, and relays any change
// below it to its own observers, so a change anywhere reaches the root.
//
// A concrete system declares each child once, as a field that is also its getter:
//
//     class XRExampleSystem : public QVRuntimeSystem {
//     public:
//         using QVRuntimeSystem::QVRuntimeSystem;
//         std::shared_ptr<QVBooleanProperty> enabled() const { return enabled_.get(); }
//     private:
//         QVRuntimeChild<QVBooleanProperty> enabled_{this, "enabled", QVRuntimePropertyTruthServer,
//                                                    QVRuntimePropertyStorageTransient, true};
//         QVRuntimeChild<XRNestedSystem> nested_{this, "nested"};
//     };
//     auto system = QVRuntimeSystem::initWithIdentifier<XRExampleSystem>("example");
//
// initWithIdentifier makes the system, then creates and adopts the declared children in
// declaration order, then calls childrenDidSetUp() (set atomic, check children there). Systems are
// thread-safe: plistValue and defaultPlistValue hold the system's lock while they read the
// children (always parent before child); changes are relayed on the observer callback queue.
#include <RuntimeSystem_v2/QVRuntimeProperty.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class QVRuntimeSystem;

// One declared child of a system: its identifier and how it is made. Registers itself with the
// owning system when the system is constructed; the system makes the child after construction.
class QVRuntimeChildSlot {
public:
    QVRuntimeChildSlot(QVRuntimeSystem* owner, std::string identifier,
                       std::function<std::shared_ptr<QVRuntimeObject>(const std::string& identifier)> make);
    QVRuntimeChildSlot(const QVRuntimeChildSlot&) = delete;
    QVRuntimeChildSlot& operator=(const QVRuntimeChildSlot&) = delete;
    const std::string& identifier() const { return identifier_; }

protected:
    // The system's current child under this identifier.
    std::shared_ptr<QVRuntimeObject> object() const;

private:
    friend class QVRuntimeSystem;
    QVRuntimeSystem* owner_;
    std::string identifier_;
    std::function<std::shared_ptr<QVRuntimeObject>(const std::string& identifier)> make_;
};

class QVRuntimeSystem : public QVRuntimeObject, public QVRuntimeObjectObserver {
public:
    QVRuntimeSystem(Construct, std::string identifier);
    ~QVRuntimeSystem() override;

    // initWithIdentifier: — a new system of class T with its declared children.
    template <class T>
    static std::shared_ptr<T> initWithIdentifier(std::string identifier) {
        auto system = std::make_shared<T>(construct(), std::move(identifier));
        system->setRuntimeClass(systemClass<T>());
        system->setupDeclaredChildren();
        return system;
    }
    // The descriptor of a system class T (QVRuntimeClass).
    template <class T>
    static const QVRuntimeClass& systemClass();

    // Adopts a child; each failed check logs an assertion and goes on: the identifier must be
    // declared by the class ("object `%@` is not defined in %@"), new to the system ("duplicate
    // runtimeObject with identifier: %@"; the new child replaces the old one) and the child must
    // have no parent yet ("object %@ already has a parent").
    void setupRuntimeObject(const std::shared_ptr<QVRuntimeObject>& object);
    // The children, in identifier order.
    std::vector<std::shared_ptr<QVRuntimeObject>> allObjects() const;
    std::shared_ptr<QVRuntimeObject> objectForIdentifier(std::string_view identifier) const;
    std::map<std::string, std::shared_ptr<QVRuntimeObject>, std::less<>> objectDictionary() const;
    void setObjectDictionary(std::map<std::string, std::shared_ptr<QVRuntimeObject>, std::less<>> objects);

    // Identifier → each child's plistValue; children whose value is nil are left out. Never nil.
    QVPlistValue plistValue() const override;
    // Compares child by child against a dictionary, building nothing.
    bool isPlistValueEqualTo(const Platform::Plist::Value* value) const override;
    QVPlistValue defaultPlistValue() const override;
    bool isDefault() const override;
    // Resets every child that is not read-only.
    void resetToDefault() override;

    // Replaces defaults from a dictionary of the system's shape; children without an entry keep
    // theirs. Entries are used as they are (no nil placeholder here). A non-dictionary changes
    // nothing and is logged.
    virtual void overrideObjectDefaultPlistValues(const QVPlistValue& dictionary);
    // Sets values from such a dictionary: nil changes nothing, children without an entry and
    // read-only children keep their values, the nil placeholder sets nil. A non-dictionary
    // changes nothing and is logged.
    virtual void updateObjectPlistValues(const QVPlistValue& dictionary);

    // Sets the flag on the system and every child (child systems pass it on).
    void setReadOnly(bool readOnly) override;
    bool atomic() const { return atomic_.load(); }
    void setAtomic(bool atomic) { atomic_.store(atomic); }

    // Relays a child's change to this system's observers.
    void runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object) override;

    // Same class (built with its own children), defaults, values, atomic flag, parent (weak
    // link only) and, last, read-only flag.
    std::shared_ptr<QVRuntimeObject> copy() const override;
    // "<class:address identifier objects:{ a, b, }>".
    std::string description() const override;

    // The nil placeholder: an empty data object; any empty data object counts as one.
    static const Platform::Plist::Value& nilPlistPlaceholder();
    static bool isNilPlistPlaceholder(const QVPlistValue& object);
    static bool isNilPlistPlaceholder(const Platform::Plist::Value& object);

protected:
    // Called once, after the declared children were made and adopted.
    virtual void childrenDidSetUp() {}

private:
    friend class QVRuntimeChildSlot;
    void registerChildSlot(QVRuntimeChildSlot* slot);
    void setupDeclaredChildren();
    bool isDeclared(std::string_view identifier) const;

    std::atomic<bool> atomic_{false};
    mutable std::shared_mutex childrenLock_;
    std::map<std::string, std::shared_ptr<QVRuntimeObject>, std::less<>> objectDictionary_;
    std::vector<QVRuntimeChildSlot*> slots_;
};

template <class T>
const QVRuntimeClass& QVRuntimeSystem::systemClass() {
    static const QVRuntimeClass cls(
        QVRuntimeClass::Kind::System, QVClassName(typeid(T)), std::nullopt,
        [](const QVRuntimeObject& object) { return dynamic_cast<const T*>(&object) != nullptr; },
        [](const std::string& identifier) -> std::shared_ptr<QVRuntimeObject> { return initWithIdentifier<T>(identifier); },
        nullptr);
    return cls;
}

// A declared child of type T (see QVRuntimeSystem). The arguments after the identifier say how
// it is made:
// - none, for a system: QVRuntimeSystem::initWithIdentifier<T>;
// - a callable taking the identifier: that callable;
// - truth and storage: a property without default (initWithIdentifierTruthStorage<T>);
// - otherwise T's initWithIdentifierTruthStorageDefaultValue, or a collection's
//   initWithIdentifierTruthStorage{Array,Dictionary}ObjectClassDefaultPlistValue, with them.
template <class T>
class QVRuntimeChild : public QVRuntimeChildSlot {
public:
    template <class... A>
    QVRuntimeChild(QVRuntimeSystem* owner, std::string identifier, const A&... args)
        : QVRuntimeChildSlot(owner, std::move(identifier), [... held = hold(args)](const std::string& id) {
              return make(id, unhold(held)...);
          }) {}

    // The child, or null if the system has none of this type under the identifier.
    std::shared_ptr<T> get() const { return std::dynamic_pointer_cast<T>(object()); }

private:
    // Class descriptors are kept by address (they are identities); optionals as a shared value
    // (copying a disengaged optional<string> trips a false g++ 12 warning); the rest by value.
    template <class A>
    struct IsOptional : std::false_type {};
    template <class U>
    struct IsOptional<std::optional<U>> : std::true_type {};
    template <class U>
    struct Held {
        std::shared_ptr<const U> value;
    };
    template <class A>
    static auto hold(const A& a) {
        if constexpr (std::is_same_v<A, QVRuntimeClass>) {
            return &a;
        } else if constexpr (IsOptional<A>::value) {
            using U = typename A::value_type;
            return Held<U>{a ? std::make_shared<const U>(*a) : nullptr};
        } else {
            return a;
        }
    }
    static const QVRuntimeClass& unhold(const QVRuntimeClass* h) { return *h; }
    template <class U>
    static std::optional<U> unhold(const Held<U>& h) {
        if (!h.value) return std::nullopt;
        return std::optional<U>(*h.value);
    }
    template <class H>
    static const H& unhold(const H& h) {
        return h;
    }
    template <class... A>
    static std::shared_ptr<QVRuntimeObject> make(const std::string& id, const A&... args) {
        if constexpr (sizeof...(A) == 0) {
            return QVRuntimeSystem::initWithIdentifier<T>(id);
        } else if constexpr (sizeof...(A) == 1 && (std::is_invocable_v<const A&, const std::string&> && ...)) {
            return (args(id), ...);
        } else if constexpr (requires { QVRuntimeProperty::initWithIdentifierTruthStorage<T>(id, args...); }) {
            return QVRuntimeProperty::initWithIdentifierTruthStorage<T>(id, args...);
        } else if constexpr (requires { T::initWithIdentifierTruthStorageDefaultValue(id, args...); }) {
            return T::initWithIdentifierTruthStorageDefaultValue(id, args...);
        } else if constexpr (requires { T::initWithIdentifierTruthStorageArrayObjectClassDefaultPlistValue(id, args...); }) {
            return T::initWithIdentifierTruthStorageArrayObjectClassDefaultPlistValue(id, args...);
        } else {
            return T::initWithIdentifierTruthStorageDictionaryObjectClassDefaultPlistValue(id, args...);
        }
    }
};
