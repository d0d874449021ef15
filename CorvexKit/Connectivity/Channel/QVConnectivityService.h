#pragma once
// The library's own service on channel 10, made by every host for itself.
//
// On each connection the server sends the Mac's IPv4 interfaces (type 1), then both sides send
// their total connected minutes (type 2) and keep the larger. The client keeps the server's
// interfaces (also in the user defaults, restored when at most 8 hours old) and uses them to
// reconnect over the network when the link drops: a 1.0 s one-shot timer on the pulse thread,
// retried 3.0 s after each failure, given up after 21 failures until the count is reset.
//
// Everything received is untrusted: payload size, entry count and text lengths are bounded, and
// the lines a peer can trigger are throttled. Each role acts only on the messages it receives.
//
// Owned by its host (made as a std::shared_ptr). didConnect / didDisconnect on the pulse thread,
// the receive hook on a receive thread, setInterfaces / restore on the main thread; the
// accessors from any thread.
#include <CorvexKit/QVInterface.h>
#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVService.h>

#include <Platform/Base/Timer.h>
#include <Platform/Base/UserDefaults.h>
#include <Platform/PropertyList/PlistValue.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QVConnectivityTimekeeper;

// Payload and user-defaults keys.
extern const char QVConnectivityServiceIPv4InterfacesKey[];  // "ipv4"
extern const char QVConnectivityServiceConnectedTimeKey[];   // "ConnectedTime"
extern const char QVConnectivityServerInterfacesInfoKey[];   // "QVConnectivityServerInterfacesInfo"
extern const char QVConnectivityServerInterfacesDateKey[];   // "QVConnectivityServerInterfacesDate"

class QVConnectivityService final : public QVService {
public:
    enum MessageType : uint8_t { InterfacesInfoMessage = 1, TimekeeperMessage = 2 };

    // A stored interfaces info older than this is not restored.
    static constexpr double restoreMaxAge = 28800.0;  // seconds
    static constexpr std::chrono::milliseconds netConnectDelay{1000};
    static constexpr std::chrono::milliseconds netConnectRetryDelay{3000};
    static constexpr uint64_t maxNetConnectAttempts = 21;
    // Bounds on a received interfaces info.
    static constexpr uint64_t maxMessageLength = 16 * 1024;
    static constexpr size_t maxInterfaces = 64;
    static constexpr size_t maxNameLength = 64;

    // The client's connect over the network: a list of IPv4 address texts, and a completion to
    // call once with the outcome, from any thread.
    using NetConnectOperation =
        std::function<void(const std::vector<std::string>& addresses, std::function<void(bool success)> completion)>;

    QVConnectivityService();
    ~QVConnectivityService() override;

    std::vector<std::shared_ptr<QVInterface>> interfaces() const;
    void setInterfaces(std::vector<std::shared_ptr<QVInterface>> interfaces);
    // Client role: how the network interface connects to the server's addresses; none: no connect.
    void setNetConnectOperation(NetConnectOperation operation);
    // Where the service keeps the server's info and counts time (the standard defaults and the
    // shared timekeeper unless set; both must outlive the service). Set before use.
    void setUserDefaults(Platform::UserDefaults& defaults);
    void setTimekeeper(QVConnectivityTimekeeper& timekeeper);

    // Client role: takes up the stored interfaces info when it is at most restoreMaxAge old,
    // resets the attempt count and starts the reconnect timer if needed.
    void restoreNetConnectionFromLastSession();

    // Client role: the server interfaces info taken up, if any, and when it was received.
    std::optional<Platform::Plist::Dictionary> serverInterfacesInfo() const;
    std::optional<double> serverInterfacesDate() const;
    uint64_t netConnectAttemptCount() const;
    bool isNetConnectTimerPending() const;

    void didConnect() override;
    void didDisconnect() override;
    bool handlesSingleStreamMessages() const override { return true; }
    void streamDidReceiveMessageType(QVReadData& message, uint8_t type) override;
    const char* className() const override { return "QVConnectivityService"; }

    // The type 1 payload: {"ipv4": interfaces} (empty when the network interface is off).
    static Platform::Plist::Dictionary interfacesInfoPayload(const std::map<std::string, std::string>& interfaces);
    // The addresses (text values) of a valid interfaces info, in order; nullopt when it is not
    // valid: not a dictionary, no "ipv4" dictionary, more than maxInterfaces entries in either,
    // a name or address longer than maxNameLength, or a nested container or data value.
    static std::optional<std::vector<std::string>> validServerAddresses(const Platform::Plist::Value& payload);

private:
    void serverSendInterfacesInfo();
    void sendTimekeeper();
    void didReceiveInterfacesInfoMessage(QVReadData& message);
    void didReceiveTimekeeperMessage(QVReadData& message);
    std::map<std::string, std::string> serverIPv4Addresses() const;
    std::shared_ptr<QVInterface> netInterface() const;
    bool netIsConnected() const;
    bool netIsEnabled() const;
    QVConnectivityTimekeeper& timekeeper() const;
    Platform::UserDefaults& defaults() const;

    // The reconnect steps' checks: the client role, and the pulse thread (each logged when not).
    bool isClientForReconnect() const;
    bool isClientOnPulseThread() const;
    void startNetConnectTimerIfNeeded();
    void startNetConnectTimerAux();
    void stopNetConnectTimerAux();
    void netConnectTimerCallback();
    void performNetConnect();
    void throttleNetConnectAttemp();
    std::weak_ptr<QVConnectivityService> weakSelf();

    mutable std::mutex lock_;
    std::optional<Platform::Plist::Dictionary> serverInterfacesInfo_;
    std::optional<double> serverInterfacesDate_;
    uint64_t netConnectAttemptCount_ = 0;
    std::shared_ptr<Platform::Timer> netConnectTimer_;  // pulse thread
    std::vector<std::shared_ptr<QVInterface>> interfaces_;
    NetConnectOperation netConnectOperation_;
    Platform::UserDefaults* defaults_ = nullptr;
    QVConnectivityTimekeeper* timekeeper_ = nullptr;
    QVLogThrottle peerLog_;
};
