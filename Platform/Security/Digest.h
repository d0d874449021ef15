// SHA-1 and MD5 digests of byte buffers. Thread-safe; any thread may call.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace Platform::Security {

std::array<uint8_t, 20> sha1(std::span<const uint8_t> data);
std::array<uint8_t, 16> md5(std::span<const uint8_t> data);

}  // namespace Platform::Security
