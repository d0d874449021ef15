// The tablet's video-channel stream messages. The first byte picks the message type, the rest is
// the payload. Whatever is accepted must lie within the bounds the service relies on.
#include <Codec/QVVideoServiceMessage.h>

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t type = data[0] % 8;
    const auto request = QVVideoServiceParseMessage(type, std::span<const uint8_t>(data + 1, size - 1));
    using Kind = QVVideoServiceRequest::Kind;
    switch (request.kind) {
        case Kind::clientInit:
        case Kind::clientResize: {
            const auto& s = request.displaySize;
            if (s.size.width < 1 || s.size.width > 16384 || s.size.height < 1 || s.size.height > 16384) std::abort();
            if (!(s.scale > 0 && s.scale <= 4)) std::abort();
            break;
        }
        case Kind::setComputeMode:
            if (request.value < 0 || request.value > 3) std::abort();
            break;
        case Kind::setEngineVersion:
            if (request.value < 0 || request.value > 2) std::abort();
            break;
        case Kind::refuse:
            if (request.refusal.empty()) std::abort();
            break;
        default:
            break;
    }
    return 0;
}
