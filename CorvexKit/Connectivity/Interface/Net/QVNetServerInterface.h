#pragma once
// The Mac's network interface: a TCP listener whose thread turns each accepted connection into a
// QVNetServerSession while no session is active, and the Bonjour service that advertises it
// while enabled, not in office mode and without an active session.
//
// Made by create() / initWithPortServiceName() and owned through std::shared_ptr. The listener
// thread holds the interface weakly and runs until stopListener(), which the destructor calls:
// it shuts the listener down, joins the thread and closes the socket (tests make and drop
// interfaces; the process's own interface lives as long as the process). The Bonjour service is
// made, served and destroyed on the process's Bonjour thread; publishing and stopping it are
// called on the main run loop, like setEnabled, setOfficeMode and the session outcomes.
#include <CorvexKit/QVNetInterface.h>
#include <CorvexKit/QVNetServiceExtra.h>
#include <CorvexKit/QVSocket.h>

#include <Platform/Base/Thread.h>
#include <Platform/Net/NetService.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Posted (no object) on the main run loop for every connection the listener accepts.
extern const char QVNetServerAboutToConnectNotification[];  // "QVNetServerAboutToConnectNotification"

class QVNetServerInterface : public QVNetInterface {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // Sessions that may bootstrap at once, in all and from one address, so a flood of
    // connections cannot start a thread each. A connection beyond either limit takes the place of
    // the oldest stranger (a peer whose hello held no valid secret; failing one, a peer not yet
    // heard from) in the same bounds; a peer that presented the secret is never evicted, so
    // strangers cannot keep the paired tablet out. With no one to evict, the newcomer is closed.
    static constexpr size_t maxBootstrappingSessions = 32;
    static constexpr size_t maxBootstrappingSessionsPerAddress = 4;

    // The identity's netServicePort and netServiceName; null when the listener cannot be made.
    static std::shared_ptr<QVNetServerInterface> create();
    // port 0 binds an ephemeral port (tests); the service carries the bound port.
    static std::shared_ptr<QVNetServerInterface> initWithPortServiceName(uint16_t port, const std::string& serviceName);
    explicit QVNetServerInterface(Passkey);
    ~QVNetServerInterface() override;

    // On a change: the network interface's behaviour, then publish if allowed (enabling) or stop
    // the service (disabling).
    void setEnabled(bool enabled) override;
    // On a change: on stops the service, off publishes if allowed; the listener keeps accepting.
    void setOfficeMode(bool officeMode) override;
    // The election, then the service is withdrawn.
    void setActiveSession(const std::shared_ptr<QVSession>& session) override;
    // Connection state 0, then publish if allowed.
    void noSessions() override;

    std::shared_ptr<QVSocket> listenerSocket() const { return listenerSocket_; }
    // The advertised service (made on the Bonjour thread).
    Platform::Net::NetService* netService() const { return netService_.get(); }
    // Ends the listener thread; idempotent. Safe on any thread, also the listener's own.
    void stopListener();

    // The process's Bonjour thread, "BonjourServer (QVNetServerInterface)", made on first use and
    // kept for the life of the process.
    static Platform::RunLoopThread& bonjourServerThread();
    static void syncDispatchBlockOnBonjourServerThread(std::function<void()> block);

    const char* className() const override { return "QVNetServerInterface"; }

private:
    struct Listener;

    // Listener thread: within the limits above for one more session from address, evicting
    // where needed; false when the newcomer must be closed.
    bool makeRoomForSessionFrom(const std::string& address);
    bool initListenerSocket(uint16_t port);
    bool initNetService(const std::string& serviceName);
    void startListenerThread();
    // Publishes when enabled, not in office mode and without an active session.
    void publishIfAllowed();
    void stopService();

    std::shared_ptr<QVSocket> listenerSocket_;
    // Made in initWithPortServiceName before anyone else sees the interface; destroyed on the
    // Bonjour thread.
    std::unique_ptr<Platform::Net::NetService> netService_;
    std::shared_ptr<Listener> listener_;
};
