#pragma once
// The common body of QVArrayProperty and QVDictionaryProperty: a property whose value is a
// collection, ordered (matched by index) or keyed (matched by key). Elements are plain
// property-list objects or runtime objects of one element class (systems or properties). A
// collection of runtime objects observes its elements and relays their changes; converts itself
// to and from property lists element by element, writing a placeholder (an empty data object)
// for an element equal to its default; and, when a property list arrives, updates the elements
// it already has instead of replacing them.
//
// Thread-safe: the collection's lock is held while its property-list forms are built and while
// its value or default is swapped; element changes are relayed on the observer callback queue.
// Collections do not check the read-only flag (their system does).
#include <RuntimeSystem_v2/QVRuntimeClassOf.h>
#include <RuntimeSystem_v2/QVRuntimeProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct QVArrayCollectionPolicy {
    using Key = std::size_t;
    using Objects = std::vector<std::shared_ptr<QVRuntimeObject>>;
    using List = Platform::Plist::Array;
    static constexpr QVPlistClass plistClass = QVPlistClass::Array;
    static const List* list(const Platform::Plist::Value& value) { return value.array(); }
};

struct QVDictionaryCollectionPolicy {
    using Key = std::string;
    using Objects = std::map<std::string, std::shared_ptr<QVRuntimeObject>>;
    using List = Platform::Plist::Dictionary;
    static constexpr QVPlistClass plistClass = QVPlistClass::Dictionary;
    static const List* list(const Platform::Plist::Value& value) { return value.dictionary(); }
};

template <class Policy>
class QVCollectionProperty : public QVRuntimeProperty, public QVRuntimeObjectObserver {
public:
    using Key = typename Policy::Key;
    using Objects = typename Policy::Objects;
    using List = typename Policy::List;

    // A collection of plain strings without default or value, until given an element class.
    QVCollectionProperty(Construct, std::string identifier, QVRuntimePropertyTruth truth, QVRuntimePropertyStorage storage);
    ~QVCollectionProperty() override;

    // The element objects (runtime-object element classes; always nil for plain elements, whose
    // value is plistValue()).
    std::optional<Objects> value() const;
    // Stores the elements and notifies, unless they equal the current ones element by element.
    void setValue(const std::optional<Objects>& value);
    std::optional<Objects> defaultValue() const;
    // Keeps a deep copy as the default; a collection at its default takes the given elements as
    // its value, without a notification.
    void setDefaultValue(const std::optional<Objects>& value);

    std::optional<QVPlistClass> plistValueClass() const override { return Policy::plistClass; }
    QVPlistValue plistValue() const override;
    // Element by element against a list, as plistValue would write each element.
    bool isPlistValueEqualTo(const Platform::Plist::Value* value) const override;
    QVPlistValue defaultPlistValue() const override;
    void setPlistValue(const QVPlistValue& value) override;
    void setDefaultPlistValue(const QVPlistValue& value) override;
    bool isDefault() const override;
    void resetToDefault() override;

    void runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object) override;
    std::shared_ptr<QVRuntimeObject> copy() const override;

    // Elements that name themselves: an arriving entry is matched with the element of the identifier
    // this gives it (the n-th entry of an identifier with the n-th such element), and a new element
    // takes that identifier; an entry it gives none is matched by index or key. Set once, before
    // any value.
    using EntryIdentifier = std::function<std::optional<std::string>(const Platform::Plist::Value& entry)>;
    void setElementIdentifierForEntry(EntryIdentifier identifier) { entryIdentifier_ = std::move(identifier); }

    // The default elements made from a property list for an element class (nil for nil or a
    // list of the wrong kind; the list itself for plain elements).
    static std::optional<Objects> defaultObjectsFromPlist(const QVPlistValue& list, QVRuntimePropertyTruth truth,
                                                          QVRuntimePropertyStorage storage,
                                                          const QVRuntimeClass& elementClass);

protected:
    const QVRuntimeClass& elementClass() const;
    void setElementClass(const QVRuntimeClass& elementClass);
    // The initialisers' common end: element class, then default and value from the elements.
    void initializeCollection(const QVRuntimeClass& elementClass, const std::optional<Objects>& defaults);
    // The same for plain elements: default and value are the list.
    void initializePlainCollection(const QVRuntimeClass& elementClass, const QVPlistValue& list);
    // Either of the two from a default list, as the element class asks.
    void initializeFromDefaultList(const QVRuntimeClass& elementClass, const QVPlistValue& list);
    // The factories' checks: a default list of the wrong kind, or default elements missing or not
    // of the element class, are logged and refused.
    static bool isValidDefaultList(const QVPlistValue& list);
    static bool isValidDefaultObjects(const QVRuntimeClass& elementClass, const std::optional<Objects>& objects);
    // Placeholder test and the log line of a placeholder without a default element.
    virtual bool isDefaultValuePlaceholder(const Platform::Plist::Value& value) const = 0;
    virtual void logMissingDefault(const Key& key) const = 0;

private:
    bool isPlain() const { return !elementClass().isRuntimeObjectClass(); }
    bool isDefaultLocked() const;
    void swapValueLocked(const std::optional<Objects>& value);
    static std::optional<Objects> deepCopy(const std::optional<Objects>& objects);
    static bool equalObjects(const std::optional<Objects>& a, const std::optional<Objects>& b);

    std::atomic<const QVRuntimeClass*> elementClass_;
    EntryIdentifier entryIdentifier_;
    std::optional<Objects> defaultValue_;
    std::optional<Objects> value_;
    // Plain elements: the lists themselves.
    QVPlistValue plainDefault_;
    QVPlistValue plainValue_;
};

extern template class QVCollectionProperty<QVArrayCollectionPolicy>;
extern template class QVCollectionProperty<QVDictionaryCollectionPolicy>;
