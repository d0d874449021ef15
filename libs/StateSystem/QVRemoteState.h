#pragma once
// The peer's copy of a state: serves the protocol's property getters by name from the values last
// received. Only the protocol's own property names are kept. Made by the state service on the
// first message naming its protocol; lives as long as the service. Any thread: the payload is
// guarded by a lock that is never held while change notices go out (they go out on the receive
// thread, one will-change and one did-change per changed key).
#include <StateSystem/QVStateProtocols.h>

#include <Platform/Base/KeyValueObserving.h>
#include <Platform/PropertyList/PlistValue.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QVRemoteState : public Platform::KeyValueObservable {
public:
    // Assertion "Some properties expected" for a protocol without properties.
    explicit QVRemoteState(std::shared_ptr<const QVStateProtocol> protocol);

    const std::shared_ptr<const QVStateProtocol>& protocol() const { return protocol_; }
    // Whether the protocol declares the property (the getters a remote state serves).
    bool respondsToProperty(const std::string& name) const { return protocolProperties_.count(name) != 0; }
    // Forgets every received value.
    void reset();
    // The last value received; none while none was received or for a name outside the protocol.
    std::optional<Platform::Plist::Value> propertyGetter(const std::string& name) const;
    // Applies one received entry: new values, then removed names; names outside the protocol are
    // skipped.
    void syncWithUpdatePropertiesRemoveProperties(const Platform::Plist::Dictionary& updates,
                                                  const std::vector<std::string>& removals);
    // "<QVRemoteState:0x… protocol payload>".
    std::string description() const;

private:
    const std::shared_ptr<const QVStateProtocol> protocol_;
    std::set<std::string> protocolProperties_;
    mutable std::mutex spinLock_;
    Platform::Plist::Dictionary payloadDictionary_;
};
