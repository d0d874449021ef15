#include "QVStringUtils.h"

#include <Platform/Security/Digest.h>

namespace {

std::span<const uint8_t> bytesUpToNul(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string hex(std::span<const uint8_t> bytes, const char* digits) {
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 0x0F];
    }
    return s;
}

}  // namespace

namespace CorvexFoundation {

std::vector<uint8_t> sha1(std::string_view text) {
    auto digest = Platform::Security::sha1(bytesUpToNul(text));
    return {digest.begin(), digest.end()};
}

std::string md5(std::string_view text) {
    auto digest = Platform::Security::md5(bytesUpToNul(text));
    return hex(digest, "0123456789abcdef");
}

std::string hexString(std::span<const uint8_t> bytes) {
    return hex(bytes, "0123456789ABCDEF");
}

bool safeContainsString(std::string_view text, std::string_view other) {
    return !other.empty() && text.find(other) != std::string_view::npos;
}

std::optional<std::array<uint8_t, 3>> rgbFromHexString(std::string_view text) {
    const auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (text.size() != 6) return std::nullopt;
    std::array<uint8_t, 3> rgb{};
    for (std::size_t i = 0; i < 3; ++i) {
        const int high = digit(text[2 * i]), low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        rgb[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return rgb;
}

}  // namespace CorvexFoundation
