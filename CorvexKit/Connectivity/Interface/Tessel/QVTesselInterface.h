#pragma once
// The relay interface: while enabled and without a session, a discovery thread connects out to
// the relay and runs the hello exchange through it (the server role says hello every second
// until a client answers; the client role answers), then turns the connection into a
// QVTesselSession. Named "Wireless", a network interface for the host's transport type.
//
// Made by interfaceWithRoleTesselCom and owned through std::shared_ptr. setEnabled, noSessions
// and the reachability reports run on the main run loop; the discovery thread holds the
// interface weakly and adds its session from its own thread. Stopping discovery never waits: it
// marks the thread cancelled and wakes it (sleeps end, a blocked receive is shut down); the
// destructor joins every discovery thread it started. Whether the relay can be reached is told
// by a monitor of the relay's host (resolved, then routed), not of the local network.
#include <CorvexKit/QVNetInterface.h>
#include <CorvexKit/QVSocket.h>
#include <CorvexKit/QVTesselCom.h>

#include <Platform/PropertyList/PlistValue.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Relay message keys and commands.
extern const char QVTesselCommandKey[];       // "cmd"
extern const char QVTesselNonceKey[];         // "nouce"
extern const char QVTesselHelloCommand[];     // "hello"
extern const char QVTesselHelloBackCommand[]; // "hello-back"
extern const char QVTesselOkCommand[];        // "ok"

class QVTesselInterface : public QVNetInterface {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    static constexpr double connectRetryDelay = 2.0;   // no relay connection
    static constexpr double attemptRetryDelay = 1.0;   // a failed hello exchange
    static constexpr double serverHelloTimeout = 1.0;  // a new hello after this much silence
    static constexpr double clientHelloTimeout = 10.0;
    static constexpr double clientOkTimeout = 5.0;
    // No receive of the exchange, once begun, blocks longer than this (a relay that trickles).
    static constexpr double exchangeReceiveLimit = 10.0;
    // The range of hello numbers.
    static constexpr int64_t maxNonce = 9999;

    // role: QVPeerRoleServer (the Mac) or QVPeerRoleClient.
    static std::shared_ptr<QVTesselInterface> interfaceWithRoleTesselCom(int64_t role,
                                                                         std::shared_ptr<QVTesselCom> tesselCom);
    QVTesselInterface(Passkey, int64_t role, std::shared_ptr<QVTesselCom> tesselCom);
    // Stops discovery and joins every discovery thread.
    ~QVTesselInterface() override;

    // The network interface's behaviour, then discovery started (true) or stopped (false), also
    // when the value did not change.
    void setEnabled(bool enabled) override;
    // Connection state 0, then discovery when enabled.
    void noSessions() override;
    // Without an active session: noSessions (restarting discovery).
    void networkDidBecomeReachable() override;
    // Every session cancelled, then discovery stopped.
    void networkDidBecomeUnreachable() override;
    // A monitor of the relay host (the relay's host name when enabled; empty without a relay).
    std::shared_ptr<Platform::Net::Reachability> systemReachability() override;

    int64_t peerRole() const { return peerRole_; }
    std::shared_ptr<QVTesselCom> tesselCom() const;
    void setTesselCom(std::shared_ptr<QVTesselCom> tesselCom);
    // Whether a discovery thread is running for this interface.
    bool isDiscovering() const;

    const char* className() const override { return "QVTesselInterface"; }

    // The hello exchange on a connected relay socket for the role; the socket when it succeeded,
    // null otherwise (failures logged, throttled). cancelled is polled between hellos.
    static std::shared_ptr<QVSocket> helloExchange(const std::shared_ptr<QVSocket>& socket, int64_t role,
                                                   const std::function<bool()>& cancelled);
    // A relay message's dictionary: channel 0, type 0, a property-list dictionary; nullopt
    // otherwise.
    static std::optional<Platform::Plist::Dictionary> relayDictionary(const QVReadData& message);

private:
    struct Discovery;

    void startDiscovery();
    void stopDiscovery();

    const int64_t peerRole_;
    mutable std::mutex tesselComLock_;
    std::shared_ptr<QVTesselCom> tesselCom_;
    // discoveryLock_ is taken after the interface's session lock, never before it.
    mutable std::mutex discoveryLock_;
    std::shared_ptr<Discovery> discovery_;
    std::vector<std::shared_ptr<Discovery>> started_;
};
