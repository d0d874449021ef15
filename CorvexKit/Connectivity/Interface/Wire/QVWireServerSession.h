#pragma once
// The Mac's session with one device on the USB multiplexing daemon. Its bootstrap thread opens
// the main wire (a daemon connection turned by "Connect" into a stream to the device's main
// port), which carries the bootstrap and then the stream lane; the pairing step reads the
// device's secondary port ("PortII") from it, opens the secondary wire to that port, which
// carries the datagram lane, checks the device's fixed hello there and sends the Mac's secret
// back on the main wire. A device that does all that is trusted without asking the user.
//
// Made by the USB interface on the main run loop and owned through std::shared_ptr like every
// session. connect() and pair() block on the bootstrap thread (daemon replies of at most 4.0 s,
// the whole reply included; receives of at most 5.0 s); cancel() from any thread shuts down
// every socket the session holds at that moment, the daemon connection a step is still opening
// included, so no step stays blocked on a daemon or a device that went silent. Everything the device sends is
// bounded and every line it can trigger is throttled; the secret is never logged.
#include <CorvexKit/QVAccessControl.h>
#include <CorvexKit/QVSocket.h>
#include <CorvexKit/QVWire.h>
#include <CorvexKit/QVWireSession.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// Key under which the device announces its secondary port.
extern const char QVWireSecondaryPortKey[];  // "PortII"
// The sentence the device sends first on the secondary wire (44 characters, shared with it).
extern const char QVWireSecondaryHelloString[];

class QVWireServerSession : public QVWireSession {
public:
    // How long a daemon's reply to "Connect" is awaited.
    static constexpr double connectReplyTimeout = 4.0;

    static std::shared_ptr<QVWireServerSession> sessionWithDeviceIDDevicePort(int64_t deviceID, uint16_t devicePort);
    // Role QVPeerRoleServer.
    QVWireServerSession(int64_t deviceID, uint16_t devicePort);

    // The base begin() ("super -begin failed" and false when refused), then the bootstrap thread.
    bool begin() override;
    // The base cancel(), then shuts down the daemon connection a step is opening.
    void cancel() override;
    const char* className() const override { return "QVWireServerSession"; }

    int64_t deviceID() const { return deviceID_; }
    uint16_t devicePort() const { return devicePort_; }

    // The secret handed to the device: the shared access control unless another was set (before
    // begin(); tests give each side a store of its own).
    QVAccessControl& accessControl() const;
    void setAccessControl(std::shared_ptr<QVAccessControl> accessControl);

    using SocketHandler = std::function<void(const std::shared_ptr<QVSocket>&)>;
    // One daemon connection turned into a stream to port on the device; null with *error (domain
    // "QVSession": 1 no daemon, 2 refused or an unexpected reply) or with none (the command could
    // not be sent, no whole reply in time, or cancelled() became true while waiting). opened is
    // handed the daemon connection as soon as it exists, so its owner can shut it down. The
    // returned socket keeps its wire alive and closes it when the last holder lets go.
    static std::shared_ptr<QVSocket> wireConnectedToDeviceIDPortError(int64_t deviceID, uint16_t port,
                                                                      QVError* error,
                                                                      const std::function<bool()>& cancelled = {},
                                                                      const SocketHandler& opened = {});

protected:
    bool connect(QVError* error) override;
    bool pair(QVError* error) override;
    bool setup(QVError* error) override;

private:
    // A wire to port on the device, shut down by cancel() while it is being opened.
    std::shared_ptr<QVSocket> openWire(uint16_t port, QVError* error);
    void setOpeningSocket(std::shared_ptr<QVSocket> socket);
    // One bootstrap message on the secondary wire within `seconds`; null with *error otherwise.
    std::shared_ptr<QVReadData> receiveSecondaryMessage(double seconds, QVError* error);

    const int64_t deviceID_;
    const uint16_t devicePort_;
    std::shared_ptr<QVAccessControl> accessControl_;
    std::mutex openingLock_;
    std::shared_ptr<QVSocket> openingSocket_;  // under openingLock_
};
