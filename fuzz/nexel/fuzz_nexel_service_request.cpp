// The display-device service's decision over a tablet message. Byte 0 is the message type, the
// rest the payload, decoded as the service decodes it (any property-list form, bounded).
//
// Invariants: an accepted init has finite sides in [0, 16384] and a finite scale in [0, 4]; an
// accepted move has an alignment of at most 4; only types 1, 3 and 4 are ever accepted; the
// decision is the same when made twice.
#include <Nexel/QVNexelServiceRequest.h>

#include <cmath>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t type = data[0];
    Platform::Plist::ReadLimits limits;
    limits.maxObjects = 100000;
    limits.maxBytes = 1 << 20;
    const auto payload = Platform::Plist::read(std::span<const uint8_t>(data + 1, size - 1), nullptr, limits);
    const auto request = QVNexelServiceRequestFromMessage(type, payload);
    if (const auto* init = std::get_if<QVNexelInitRequest>(&request)) {
        if (type != QVNexelMessageTypeInit) abort();
        for (double side : {init->size.width, init->size.height})
            if (!std::isfinite(side) || side < 0 || side > QVNexelMaxScreenSide) abort();
        if (!std::isfinite(init->scale) || init->scale < 0 || init->scale > QVNexelMaxScreenScale) abort();
    } else if (const auto* move = std::get_if<QVNexelMoveRequest>(&request)) {
        if (type != QVNexelMessageTypeMoveScreen || move->alignment > QVNexelMaxAlignment) abort();
    } else if (std::holds_alternative<QVNexelDisplaySystemPreferencesRequest>(request)) {
        if (type != QVNexelMessageTypeDisplaySystemPreferences) abort();
    }
    if (QVNexelServiceRequestFromMessage(type, payload).index() != request.index()) abort();
    return 0;
}
