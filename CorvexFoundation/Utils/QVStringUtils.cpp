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

}  // namespace CorvexFoundation
