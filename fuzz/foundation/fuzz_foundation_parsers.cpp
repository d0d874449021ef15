// Peer-supplied machine strings, model identifiers and compressed payloads.
#include <CorvexFoundation/QVCompress.h>
#include <CorvexFoundation/QVDevice.h>
#include <CorvexFoundation/QVFormat.h>
#include <CorvexFoundation/QVMacModel.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    QVDevice device(text);
    (void)device.platform();
    (void)device.platformInfoDictionary();
    (void)device.description();
    QVMacModel model(text);
    QVMacModel other("MacBookPro11,5");
    (void)model.compare(other);
    (void)QVStringWithFormat("%@ %s %.3s", text, text, text);
    if (auto out = QVDecompress({data, size})) {
        if (out->size() > kQVCompressMaxLength) __builtin_trap();
    }
    return 0;
}
