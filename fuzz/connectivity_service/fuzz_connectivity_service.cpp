// Channel 10: one message from the peer, received by the connectivity service of either role.
// input[0]: bit 0 the receiving role (set: client), bit 1 the type (set: 2, the connected time;
// clear: 1, the server's interfaces); the rest is the payload.
//
// Invariants: only the client takes up an interfaces info, and only a valid one (at most 64
// entries, names and addresses of at most 64 bytes, all texts), stored as it came; the stored
// connected time never goes down and stays a finite number; nothing else moves on a refusal;
// the next genuine interfaces info is still taken (checked every 32nd input: it writes a file).
#include "QVFuzzMessages.h"
#include "QVFuzzSupport.h"

#include <CorvexKit/QVConnectivityService.h>
#include <CorvexKit/QVConnectivityTimekeeper.h>
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVSession.h>
#include <CorvexKit/QVWriteData.h>

#include <Platform/Base/UserDefaults.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

struct Role {
    explicit Role(int64_t role, const char* name)
        : defaults(QVFuzzScratch::folder() / name, {}), timekeeper(defaults),
          service(QVService::serviceWithChannelRole<QVConnectivityService>(nullptr, role)) {
        service->setUserDefaults(defaults);
        service->setTimekeeper(timekeeper);
    }
    Platform::UserDefaults defaults;
    QVConnectivityTimekeeper timekeeper;
    std::shared_ptr<QVConnectivityService> service;
};

std::shared_ptr<QVReadData> message(uint8_t type, const uint8_t* payload, size_t length) {
    return QVFuzzStreamMessage(10, type, payload, length);
}

std::shared_ptr<QVReadData> genuine(uint8_t type, const Value& payload) {
    auto bytes = QVWriteData::writeDataWithPropertyList(payload);
    if (!bytes) std::abort();
    return message(type, bytes->bytes(), bytes->length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Role server(QVPeerRoleServer, "server.plist");
    static Role client(QVPeerRoleClient, "client.plist");
    if (size < 1 || size - 1 > UINT16_MAX) return 0;
    Role& role = data[0] & 1 ? client : server;
    const uint8_t type = data[0] & 2 ? QVConnectivityService::TimekeeperMessage : QVConnectivityService::InterfacesInfoMessage;

    const auto infoBefore = role.service->serverInterfacesInfo();
    const double timeBefore = role.timekeeper.totalConnectedTime();
    auto received = message(type, data + 1, size - 1);
    const auto payload = received->propertyList();
    role.service->streamDidReceiveMessageType(*received, type);
    const auto infoAfter = role.service->serverInterfacesInfo();
    const double timeAfter = role.timekeeper.totalConnectedTime();

    if (!std::isfinite(timeAfter) || timeAfter < timeBefore) std::abort();
    if (type == QVConnectivityService::InterfacesInfoMessage) {
        if (timeAfter != timeBefore) std::abort();
        const bool valid = payload && payload->isDictionary() && size - 1 <= QVConnectivityService::maxMessageLength &&
                           QVConnectivityService::validServerAddresses(*payload);
        if (&role == &server || !valid) {
            if (infoAfter != infoBefore) std::abort();
        } else {
            if (!infoAfter || Value(*infoAfter) != *payload) std::abort();
            const auto addresses = QVConnectivityService::validServerAddresses(*payload);
            if (addresses->size() > QVConnectivityService::maxInterfaces) std::abort();
            for (const auto& address : *addresses)
                if (address.size() > QVConnectivityService::maxNameLength) std::abort();
        }
    } else if (infoAfter != infoBefore) {
        std::abort();
    }

    // The next genuine interfaces info reaches the client. Taking one writes the defaults file,
    // so every 32nd input checks it.
    static uint64_t inputs = 0;
    if (++inputs % 32 != 0) return 0;
    const Value info(Dictionary{{QVConnectivityServiceIPv4InterfacesKey, Value(Dictionary{{"eth0", Value("192.0.2.7")}})}});
    client.service->streamDidReceiveMessageType(*genuine(QVConnectivityService::InterfacesInfoMessage, info),
                                                QVConnectivityService::InterfacesInfoMessage);
    if (!client.service->serverInterfacesInfo() || Value(*client.service->serverInterfacesInfo()) != info) std::abort();
    return 0;
}
