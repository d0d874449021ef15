#include "Digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace Platform::Security {

namespace {

// The built-in digests fail only when OpenSSL cannot allocate or its default provider is missing;
// a wrong digest would silently corrupt whatever is keyed on it, so stop instead.
template <size_t N>
std::array<uint8_t, N> digest(const EVP_MD* md, std::span<const uint8_t> data, const char* name) {
    std::array<uint8_t, N> out{};
    unsigned int length = 0;
    if (md == nullptr || EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1 ||
        length != N) {
        std::fprintf(stderr, "Platform::Security: %s digest unavailable\n", name);
        std::abort();
    }
    return out;
}

}  // namespace

std::array<uint8_t, 20> sha1(std::span<const uint8_t> data) {
    return digest<20>(EVP_sha1(), data, "SHA-1");
}

std::array<uint8_t, 16> md5(std::span<const uint8_t> data) {
    return digest<16>(EVP_md5(), data, "MD5");
}

}  // namespace Platform::Security
