// A message payload as a peer sends it: a compressed property list (a bare FastLZ block of a
// binary or XML list), or the compressed-data encoding (u32 length, FastLZ block) whose content is
// a property list or JSON. A list we accept must go back out through our writer and arrive equal.
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVWriteData.h>

#include <cstdint>
#include <cstdlib>

namespace Plist = Platform::Plist;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto payload = QVReadData::readDataWithBytesLength(data, size);
    if (auto value = payload->propertyList()) {
        // The writer may refuse a list whose binary form outgrows one compressed block.
        if (auto out = QVWriteData::writeDataWithPropertyList(*value)) {
            auto back = QVReadData::readDataWithWriteData(*out)->propertyList();
            if (!back || !(*back == *value)) std::abort();
        }
    }
    if (auto plain = payload->uncompressedReadData()) {
        Plist::read(plain->dataNoCopy());
        plain->json();
    }
    return 0;
}
