// Channel 9: one message from the peer, input[0] its type and the rest its payload, received
// by the state service's remote states (the protocol "QVFuzzStateProtocol" with the properties
// "alpha" and "beta").
//
// Invariants: a remote state keeps only its protocol's properties; a message that is no type 1
// dictionary, or whose "u" and "r" are not dictionaries, changes nothing; the next genuine
// message is still taken.
#include "QVFuzzMessages.h"

#include <StateSystem/QVStateProtocols.h>
#include <StateSystem/QVStateService.h>

#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVWriteData.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

constexpr char kProtocol[] = "QVFuzzStateProtocol";

struct Fixture {
    Fixture() {
        QVStateProtocols::registerProtocol(kProtocol, {"alpha", "beta"});
        protocol = QVStateProtocols::protocolForName(kProtocol);
        if (!protocol) std::abort();
        remote = service->remoteStateForProtocol(protocol);
    }
    std::shared_ptr<QVStateService> service = std::make_shared<QVStateService>();
    std::shared_ptr<const QVStateProtocol> protocol;
    std::shared_ptr<QVRemoteState> remote;
};

std::shared_ptr<QVReadData> message(uint8_t type, const uint8_t* payload, size_t length) {
    return QVFuzzStreamMessage(9, type, payload, length);
}

// A genuine sync message with the updates for the protocol.
std::shared_ptr<QVWriteData> genuine(Dictionary updates) {
    const Value sync(Dictionary{{"u", Value(Dictionary{{kProtocol, Value(std::move(updates))}})}});
    auto bytes = QVWriteData::writeDataWithPropertyList(sync);
    if (!bytes) std::abort();
    return bytes;
}

void receive(QVStateService& service, const QVWriteData& bytes) {
    service.streamDidReceiveMessageType(*message(QVStateServiceMessageTypeSync, bytes.bytes(), bytes.length()),
                                        QVStateServiceMessageTypeSync);
}

// The values a remote state serves for the two properties and for a name outside the protocol.
std::vector<std::optional<Value>> served(const QVRemoteState& remote) {
    return {remote.propertyGetter("alpha"), remote.propertyGetter("beta"), remote.propertyGetter("intruder")};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    if (size < 1 || size - 1 > UINT16_MAX) return 0;
    const uint8_t type = data[0];
    fixture.remote->reset();
    static const auto kept = genuine({{"alpha", Value("kept")}, {"beta", Value(int64_t(2))}});
    static const auto next = genuine({{"alpha", Value("genuine")}});
    receive(*fixture.service, *kept);
    const auto before = served(*fixture.remote);

    auto received = message(type, data + 1, size - 1);
    const auto plist = received->propertyList();
    fixture.service->streamDidReceiveMessageType(*received, type);
    const auto after = served(*fixture.remote);

    if (after[2]) std::abort();
    const Value* u = plist && plist->isDictionary() ? plist->find("u") : nullptr;
    const Value* r = plist && plist->isDictionary() ? plist->find("r") : nullptr;
    const bool applicable = type == QVStateServiceMessageTypeSync && ((u && u->isDictionary()) || (r && r->isDictionary()));
    if (!applicable && after != before) std::abort();

    // The next genuine message is taken.
    receive(*fixture.service, *next);
    if (fixture.remote->propertyGetter("alpha") != Value("genuine")) std::abort();
    return 0;
}
