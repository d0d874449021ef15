#include "QVRPCUUID.h"

#include <Platform/Security/Random.h>

#include <array>
#include <cstdint>

std::optional<std::string> QVRPCNewUUIDString() {
    std::array<uint8_t, 16> bytes{};
    if (!Platform::Security::randomBytes(bytes.data(), bytes.size())) return std::nullopt;
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    return text;
}
