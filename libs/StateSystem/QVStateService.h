#pragma once
// Channel 9: each side publishes ("vends") small read-only states to the other. The vending side
// observes each vended state's protocol properties and sends what changed, coalesced to one
// message per 5 ms, as a type-1 message {"u": protocol → {property → value}, "r": protocol →
// [removed property]} ("r" left out of the first message after a connect, which carries every
// vended state whole). The receiving side keeps one QVRemoteState per protocol name.
//
// Made with the QVService factories. vendState on the main thread; synchronisations on the sync
// queue (the main loop); didConnect / didDisconnect on the pulse thread; messages on a receive
// thread. A mutex guards each of: the vended states, the remote states, and the scheduling flag
// with the past snapshot (held for a whole synchronisation).
//
// Main-loop bound under any flood of channel-9 messages: none. A received message is decoded and
// applied on the receive thread (at most 64 protocols a message), and remote states send their
// change notices there; the main loop only sends this side's changes, one message per 5 ms at
// most, whatever arrives.
#include <StateSystem/QVRemoteState.h>
#include <StateSystem/QVStateProtocols.h>
#include <StateSystem/QVVendableState.h>

#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVService.h>

#include <Platform/Base/RunLoop.h>
#include <Platform/PropertyList/PlistValue.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

enum QVStateServiceMessageType : uint8_t {
    QVStateServiceMessageTypeSync = 1,
};

// The coalescing window of synchronisations.
inline constexpr std::chrono::nanoseconds QVStateServiceSyncDelay{5'000'000};
// Most objects read from one received message.
inline constexpr size_t QVStateServiceMaxReceivedObjects = QVReadDataMaxPropertyListObjects;

class QVStateService : public QVService {
public:
    QVStateService() = default;
    ~QVStateService() override;

    const char* className() const override { return "QVStateService"; }

    // Vends the state under the protocol named className + "Protocol".
    bool vendState(const std::shared_ptr<QVVendableState>& state);
    // False (logged) for no state or a state whose class does not adopt the protocol; true
    // otherwise, also when a state is vended under the name already (the first one stays).
    bool vendStateWithProtocol(const std::shared_ptr<QVVendableState>& state,
                               const std::shared_ptr<const QVStateProtocol>& protocol);
    // The peer's state of the protocol, made on first use; null for no protocol.
    std::shared_ptr<QVRemoteState> remoteStateForProtocol(const std::shared_ptr<const QVStateProtocol>& protocol);

    Platform::RunLoop& syncQueue() const;
    void setSyncQueue(Platform::RunLoop& queue);

    void didConnect() override;
    void didDisconnect() override;
    bool handlesSingleStreamMessages() const override { return true; }
    void streamDidReceiveMessageType(QVReadData& message, uint8_t type) override;

private:
    void setNeedsSyncronize();
    void syncronize();
    std::map<std::string, Platform::Plist::Dictionary> vendedStatesSnapshotDictionary() const;
    std::vector<std::shared_ptr<QVVendableState>> allVendedStates() const;
    bool sendUpdatesRemoveProperties(const Platform::Plist::Dictionary& updates,
                                     const std::optional<Platform::Plist::Dictionary>& removals);
    void trackAnalytics();
    void applyProtocolEntry(const std::string& name, const Platform::Plist::Value* updates,
                            const Platform::Plist::Value* removals);

    mutable std::mutex vendedSpinLock_;
    std::map<std::string, std::shared_ptr<QVVendableState>> vendedDictionary_;
    std::vector<std::unique_ptr<Platform::KeyValueObservation>> observations_;

    std::mutex remoteSpinLock_;
    std::map<std::string, std::shared_ptr<QVRemoteState>> remoteDictionary_;
    // Unknown protocol names already logged on this connection.
    std::set<std::string> unknownProtocolsLogged_;

    std::mutex syncronizeSpinLock_;
    std::optional<std::map<std::string, Platform::Plist::Dictionary>> pastSyncronizedDict_;
    bool needsSyncronize_ = false;

    mutable std::mutex queueLock_;
    Platform::RunLoop* syncQueue_ = &Platform::RunLoop::main();

    QVLogThrottle peerLog_;
    QVLogThrottle unknownProtocolLog_;
};
