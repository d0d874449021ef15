#pragma once
// The library's own service on channel 10, made by every host for itself.
//
// What it does so far: it keeps the host's interface list as given at creation, and in the
// client role restoreNetConnectionFromLastSession takes up the last server interfaces info
// stored in the user defaults when it is at most 8 hours old. It does not yet send or receive
// anything on channel 10 (interfaces info, timekeeper) nor run the client's network reconnect:
// messages arriving on the channel are taken one by one and ignored without a log line.
//
// Owned by its host. setInterfaces / restore on the main thread; serverInterfacesInfo from any.
#include <CorvexKit/QVInterface.h>
#include <CorvexKit/QVService.h>

#include <Platform/PropertyList/PlistValue.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Payload and user-defaults keys.
extern const char QVConnectivityServiceIPv4InterfacesKey[];  // "ipv4"
extern const char QVConnectivityServerInterfacesInfoKey[];   // "QVConnectivityServerInterfacesInfo"
extern const char QVConnectivityServerInterfacesDateKey[];   // "QVConnectivityServerInterfacesDate"

class QVConnectivityService final : public QVService {
public:
    // A stored interfaces info older than this is not restored.
    static constexpr double restoreMaxAge = 28800.0;  // seconds

    const std::vector<std::shared_ptr<QVInterface>>& interfaces() const { return interfaces_; }
    void setInterfaces(std::vector<std::shared_ptr<QVInterface>> interfaces) { interfaces_ = std::move(interfaces); }

    // Client role: when the stored date is at most restoreMaxAge old and the stored payload is a
    // dictionary whose "ipv4" entry is a dictionary, keeps the payload and resets the attempt
    // count. The server role has nothing stored and nothing to restore.
    void restoreNetConnectionFromLastSession();

    // Client role: the server interfaces info taken up, if any.
    std::optional<Platform::Plist::Dictionary> serverInterfacesInfo() const;
    uint64_t netConnectAttemptCount() const;

    bool handlesSingleStreamMessages() const override { return true; }
    void streamDidReceiveMessageType(QVReadData& message, uint8_t type) override;
    const char* className() const override { return "QVConnectivityService"; }

private:
    mutable std::mutex lock_;
    std::optional<Platform::Plist::Dictionary> serverInterfacesInfo_;
    std::optional<double> serverInterfacesDate_;
    uint64_t netConnectAttemptCount_ = 0;
    std::vector<std::shared_ptr<QVInterface>> interfaces_;
};
