// Property-list readers on arbitrary bytes: binary and XML through read(), old-style text and
// strings files (UTF-8 or UTF-16).
// Whatever parses must survive writing and reading back: the binary form exactly, the XML form
// at least without refusal.
#include <Platform/PropertyList/PlistValue.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace Platform::Plist;

namespace {

void checkRoundTrip(const Value& v) {
    auto bytes = writeBinary(v);
    if (!bytes) std::abort();  // everything a reader produces is writable in binary
    auto back = readBinary(*bytes);
    if (!back || !(*back == v)) std::abort();
    if (auto xml = writeXML(v); xml && !readXML(*xml)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReadLimits limits;
    limits.maxObjects = 100'000;
    limits.maxBytes = 1u << 20;
    const std::span<const uint8_t> bytes(data, size);
    if (auto v = read(bytes, nullptr, limits)) checkRoundTrip(*v);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto v = readOldStyle(text, nullptr, limits)) checkRoundTrip(*v);
    if (auto d = readStrings(bytes, nullptr, limits)) checkRoundTrip(Value(std::move(*d)));
    return 0;
}
