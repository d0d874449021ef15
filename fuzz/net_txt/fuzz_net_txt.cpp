// DNS-SD TXT records as a resolver receives them from the network. What decodes must encode
// again, and the encoding must decode to the same record; encoding may refuse only a key-only
// entry whose key is too long to take its '='.
#include <Platform/Net/NetService.h>

#include <cstdint>
#include <cstdlib>
#include <span>

using Platform::Net::NetService;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto record = NetService::dictionaryFromTXTRecordData(std::span<const uint8_t>(data, size));
    if (!record) return 0;
    const auto wire = NetService::dataFromTXTRecordDictionary(*record);
    if (!wire) {
        for (const auto& [key, value] : *record)
            if (key.size() + 1 + value.size() > 255) return 0;
        std::abort();
    }
    const auto back = NetService::dictionaryFromTXTRecordData(*wire);
    if (!back || *back != *record) std::abort();
    return 0;
}
