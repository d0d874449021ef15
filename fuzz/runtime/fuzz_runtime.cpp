// A received runtime message on a fresh tree. Input: one byte (bits 0-1 the message type, 0
// standing for an unknown one; bit 2 the role), then the binary or XML list as the channel
// decodes it. Whatever arrives, private properties keep their values and no private key enters
// the mirror.
#include <RuntimeSystem_v2/QVRuntimeService.h>
#include <RuntimeSystem_v2/QVRuntimeSystemSync.h>
#include <RuntimeSystem_v2/XRGlobal.h>

#include <CorvexKit/QVReadData.h>

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = data[0];
    const uint8_t type = (control & 3) ? (control & 3) : 4;
    auto tree = QVRuntimeSystem::initWithIdentifier<XRGlobal>("G");
    auto service = QVRuntimeService::initWithChannelSystemRole(nullptr, tree,
                                                               (control & 4) ? QVPeerRoleClient : QVPeerRoleServer);
    Platform::Plist::ReadLimits limits;
    limits.maxObjects = QVReadDataMaxPropertyListObjects;
    auto plist = Platform::Plist::read(std::span<const uint8_t>(data + 1, size - 1), nullptr, limits);
    // The mirror as a connect leaves it.
    service->setRemoteSystemState(networkPlistRepresentationForPropertyTruth(*tree, 0).value_or(Platform::Plist::Dictionary{}));
    service->didReceivePlistType(std::move(plist), type);

    if (tree->connectivity()->connected()->value() || tree->connectivity()->officeMode()->value()) std::abort();
    const auto mirror = service->remoteSystemState();
    if (auto it = mirror.find("connectivity"); it != mirror.end() && it->second.find("enabled")) std::abort();
    return 0;
}
