// A datagram packet walked message by message and child by child, plus the payload decoders.
#include <CorvexKit/QVReadData.h>

#include <cstdint>
#include <cstdlib>

namespace {

// Reads every byte the message claims, so a view past the input is caught.
uint64_t touch(const QVReadData& message) {
    uint64_t sum = 0;
    const uint8_t* bytes = message.bytes();
    for (uint64_t i = 0; bytes && i < message.length(); ++i) sum += bytes[i];
    if (message.messageInfo().payloadLength > message.messageInfo().payloadHeaderLength) std::abort();
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto packet = QVReadData::readDataWithBytesNoCopyLengthFreeWhenDone(data, size, false);
    if (packet->parsePacket() && packet->parseMessage()) {
        int walked = 0;
        for (auto message = packet; message && walked < 2000; message = message->nextMessage(), ++walked) {
            touch(*message);
            message->isSegmented();
            int children = 0;
            for (auto child = message->childMessage(); child && children < 2000; child = child->nextMessage(), ++children)
                touch(*child);
            auto copy = message->copy();
            if (copy) {
                copy->consume16();
                copy->consumeDouble();
                if (auto plain = copy->uncompressedReadData()) touch(*plain);
            }
        }
    }
    auto whole = QVReadData::readDataWithBytesLength(data, size);
    if (auto plain = whole->uncompressedReadData()) touch(*plain);
    QVReadData::readDataWithBytesLength(data, size)->json();
    return 0;
}
