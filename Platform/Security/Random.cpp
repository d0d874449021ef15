#include "Random.h"

#include <openssl/rand.h>

#include <climits>
#include <cstdint>

namespace Platform::Security {

bool randomBytes(void* out, size_t n) {
    if (n == 0) return true;
    if (out == nullptr) return false;
    auto* p = static_cast<unsigned char*>(out);
    // RAND_bytes takes an int count.
    while (n > 0) {
        const int chunk = n > size_t(INT_MAX) ? INT_MAX : int(n);
        if (RAND_bytes(p, chunk) != 1) return false;
        p += chunk;
        n -= size_t(chunk);
    }
    return true;
}

}  // namespace Platform::Security
