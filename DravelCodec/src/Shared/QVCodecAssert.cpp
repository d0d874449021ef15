#include "QVCodecAssert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Codec {
namespace {

const char* shortPath(const char* file) {
    // Keep the path inside the library: ".../DravelCodec/src/Shared/X.cpp" -> "src/Shared/X.cpp".
    const char* best = nullptr;
    for (const char* p = std::strstr(file, "src/"); p; p = std::strstr(p + 1, "src/"))
        best = p;
    return best ? best : file;
}

}  // namespace

void QVCodecAssertionFailure(const char* condition, const char* function, const char* file, int line) {
    std::printf("Assertion failure: %s in %s on line %s:%d.", condition, function, shortPath(file), line);
}

void QVCodecFatalAssertionFailure(const char* condition, const char* function, const char* file, int line) {
    std::fflush(stdout);
    std::fprintf(stderr, "Assertion failure: %s in %s on line %s:%d.\n", condition, function, shortPath(file), line);
    std::abort();
}

}  // namespace Codec
