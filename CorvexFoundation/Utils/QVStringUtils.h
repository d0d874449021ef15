#pragma once
// Digests and hex forms for text and bytes (cache file names and the like). Text is digested as
// its UTF-8 bytes up to the first NUL. Thread-safe.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace CorvexFoundation {

// The 20 raw bytes of the SHA-1 digest.
std::vector<uint8_t> sha1(std::string_view text);
// The MD5 digest as 32 lower-case hex digits.
std::string md5(std::string_view text);
// Upper-case hex, two digits per byte, no separators.
std::string hexString(std::span<const uint8_t> bytes);
// Whether other occurs in text; false for an empty other.
bool safeContainsString(std::string_view text, std::string_view other);
// The three bytes of a colour written as six hexadecimal digits ("00FF00", any case); nothing
// for another length or another character.
std::optional<std::array<uint8_t, 3>> rgbFromHexString(std::string_view text);

}  // namespace CorvexFoundation
