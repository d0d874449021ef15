// The codec configuration document (qtables.json). Every reader runs on whatever parses; a
// document that validates must load into the quantiser slots, and the compact form must read
// back to itself.
#include <DravelCodec/CodecConfig.h>
#include <DravelCodec/QVQTables.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = Codec::CodecConfig::fromText(text);
    if (!config) return 0;
    const uint64_t count = config->numberOfQTables();
    int16_t table[64];
    for (uint64_t i = 0; i <= std::min<uint64_t>(count, Codec::CodecConfig::kMaxQTables); ++i) {
        config->getLumaQTable(i, table);
        config->getChromaQTable(i, table);
    }
    if (config->validate()) {
        for (uint64_t i = 0; i < count; ++i)
            if (!config->getLumaQTable(i, table) || !config->getChromaQTable(i, table)) std::abort();
        if (!QVInitQTables(*config)) std::abort();
    }
    const std::string compact = config->toString();
    auto again = Codec::CodecConfig::fromText(compact);
    if (!again || again->toString() != compact) std::abort();
    return 0;
}
