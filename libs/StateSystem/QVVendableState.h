#pragma once
// Base of every state published to the peer through the state service. A subclass names itself
// and the protocols it adopts, and defines a key-value getter for each property of its protocol
// (defineKey); the service observes those keys and sends their values, which are property-list
// values (nil when absent). Thread: as its subclass; the service reads the getters on its sync
// queue (the main loop).
#include <StateSystem/QVStateProtocols.h>

#include <Platform/Base/KeyValueObserving.h>
#include <Platform/PropertyList/PlistValue.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QVVendableState : public Platform::KeyValueObservable {
public:
    // Takes the protocol named className + "Protocol" among `adopted` (assertion "unable to find
    // protocol: %@Protocol" when there is none).
    QVVendableState(std::string className, std::vector<std::string> adopted);
    // Takes the given protocol (assertion "protocol is nil" for none).
    QVVendableState(std::string className, std::vector<std::string> adopted,
                    std::shared_ptr<const QVStateProtocol> protocol);

    const std::string& className() const { return className_; }
    const std::shared_ptr<const QVStateProtocol>& protocol() const { return protocol_; }
    bool conformsToProtocol(const std::string& name) const;

    // The protocol's own property names in declared order; empty for none.
    static std::vector<std::string> propertyNamesForProtocol(const QVStateProtocol* protocol);
    // Logs "protocol is nil, you need to call -initWithProtocol:" without a protocol.
    const std::vector<std::string>& vendedProperties() const;
    // The getter's value; nil (with an Error line "%@ doesnt respond to %@") without a getter.
    std::optional<Platform::Plist::Value> objectForProperty(const std::string& property) const;
    // Property → value of every vended property whose value is present.
    Platform::Plist::Dictionary snapshotDictionary() const;
    // Called on the main loop at every connect; the base logs the class name.
    virtual void trackAnalytics();

private:
    const std::string className_;
    const std::vector<std::string> adopted_;
    std::shared_ptr<const QVStateProtocol> protocol_;
    std::vector<std::string> vendedProperties_;
};

// The property-list form of a key-value value: none for nil, points and the like.
std::optional<Platform::Plist::Value> QVPlistValueFromBoxedValue(const Platform::BoxedValue& value);
