#pragma once
// A class of the runtime model as a value: what it is (a system, a property, another runtime
// object, or a property-list class for plain collection elements), its name, a type test and
// the factories that make new instances of it. Descriptors are made once per class and live
// for the whole process; compare them by address.
//
// Get one with QVRuntimeClassOf<T>() (QVRuntimeClassOf.h) for a runtime class, or with
// QVRuntimeClass::plist(...) for plain property-list elements.
#include <RuntimeSystem_v2/QVRuntimePlist.h>
#include <RuntimeSystem_v2/QVRuntimePropertyTypes.h>

#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

class QVRuntimeObject;
class QVRuntimeProperty;

struct QVRuntimeClass {
    enum class Kind { Plist, Object, System, Property };
    using IsInstance = bool (*)(const QVRuntimeObject& object);
    using MakeObject = std::shared_ptr<QVRuntimeObject> (*)(const std::string& identifier);
    using MakeProperty = std::shared_ptr<QVRuntimeProperty> (*)(const std::string& identifier,
                                                                QVRuntimePropertyTruth truth,
                                                                QVRuntimePropertyStorage storage);

    QVRuntimeClass(Kind kind, std::string name, std::optional<QVPlistClass> plistClass, IsInstance isInstance,
                   MakeObject makeObject, MakeProperty makeProperty)
        : kind(kind), name(std::move(name)), plistClass(plistClass), isInstance(isInstance), makeObject(makeObject),
          makeProperty(makeProperty) {}
    // Descriptors are identities: used by reference, never copied.
    QVRuntimeClass(const QVRuntimeClass&) = delete;
    QVRuntimeClass& operator=(const QVRuntimeClass&) = delete;

    const Kind kind;
    const std::string name;
    // Plist kind: the class of the elements.
    const std::optional<QVPlistClass> plistClass;
    // Runtime kinds: whether an object is an instance of this class or of a subclass.
    const IsInstance isInstance;
    // Object and System kinds: a new instance with the identifier (initWithIdentifier:).
    const MakeObject makeObject;
    // Property kind: a new property without default or value (initWithIdentifier:truth:storage:).
    const MakeProperty makeProperty;

    bool isRuntimeObjectClass() const { return kind != Kind::Plist; }
    bool isSystemClass() const { return kind == Kind::System; }
    bool isPropertyClass() const { return kind == Kind::Property; }

    // The descriptor of plain elements of a property-list class (named as QVPlistClassName).
    static const QVRuntimeClass& plist(QVPlistClass plistClass);
};
