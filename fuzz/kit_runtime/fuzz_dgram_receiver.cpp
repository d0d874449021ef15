// Feeds arbitrary datagrams to the datagram receiver core's packet parsing, ordering, windowing
// and rejoining.
// Input: records of [u16 little-endian length][bytes]; a record of length 0xffff ends a session.
#include <CorvexKit/QVDgramReceiverCore.h>
#include <CorvexKit/QVSerialNumber.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

// 64 datagrams a session: the packet cache (1436 × 64 bytes) stays in the sanitizer's size-class
// allocator, where 100 (143 KB) took fresh mmapped pages for every input; a full session is also
// reached sooner.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QVDgramReceiverCore receiver(1436, 64);
    std::vector<std::span<const uint8_t>> datagrams;
    auto runSession = [&] {
        const uint32_t base = receiver.recvSeqNumber();
        const auto session = receiver.beginSessionWithDatagrams(datagrams);
        uint32_t previous = base;
        for (const auto& packet : session.packets) {
            const uint32_t number = packet->packetInfo().sequenceNumber;
            // Valid packets strictly ascend (as serial numbers) within one window of the base.
            if (!QVSerialAfter(number, previous)) std::abort();
            if (QVSerialDistance(number, base) > QVDgramReceiverCore::receiveWindow) std::abort();
            previous = number;
        }
        if (receiver.recvSeqNumber() != previous) std::abort();
        volatile uint8_t sink = 0;
        for (const auto& message : session.messages) {
            const QVReadData& m = *message;
            if (m.messageInfo().channel == 1) std::abort();  // segments are never handed out
            const uint8_t* bytes = m.bytes();
            for (uint64_t j = 0; j < m.length(); ++j) sink = static_cast<uint8_t>(sink + bytes[j]);
        }
        receiver.endReceiveSession(session.ID);
        datagrams.clear();
    };
    size_t offset = 0;
    while (offset + 2 <= size) {
        size_t length = data[offset] | (static_cast<size_t>(data[offset + 1]) << 8);
        offset += 2;
        if (length == 0xffff) {
            runSession();
            continue;
        }
        if (length > size - offset) length = size - offset;
        datagrams.emplace_back(data + offset, length);
        offset += length;
    }
    runSession();
    return 0;
}
