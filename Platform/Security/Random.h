// Cryptographically secure random bytes. Thread-safe; any thread may call.
#pragma once

#include <cstddef>

namespace Platform::Security {

// Fills all n bytes at out; false when the generator cannot deliver (the buffer is then unusable).
bool randomBytes(void* out, size_t n);

}  // namespace Platform::Security
