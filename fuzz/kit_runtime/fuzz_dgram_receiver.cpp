// Feeds arbitrary datagrams to the datagram receiver's packet parsing, ordering and rejoining.
// Input: records of [u16 little-endian length][bytes]; a record of length 0xffff ends a session.
#include <CorvexKit/QVDgramReceiver.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QVDgramReceiver receiver(nullptr, 1436, 100);
    std::vector<std::span<const uint8_t>> datagrams;
    auto runSession = [&] {
        uint64_t id = 0, packetsCount = 0, messagesCount = 0;
        const std::shared_ptr<QVReadData>* packets = nullptr;
        const std::shared_ptr<QVReadData>* messages = nullptr;
        receiver.beginSessionWithDatagrams(datagrams, &id, &packets, &packetsCount, &messages, &messagesCount);
        uint32_t previous = 0;
        for (uint64_t i = 0; i < packetsCount; ++i) {
            uint32_t number = packets[i]->packetInfo().sequenceNumber;
            if (i > 0 && number <= previous) std::abort();  // valid packets strictly ascend
            previous = number;
        }
        volatile uint8_t sink = 0;
        for (uint64_t i = 0; i < messagesCount; ++i) {
            const QVReadData& m = *messages[i];
            if (m.messageInfo().channel == 1) std::abort();  // segments are never handed out
            const uint8_t* bytes = m.bytes();
            for (uint64_t j = 0; j < m.length(); ++j) sink = static_cast<uint8_t>(sink + bytes[j]);
        }
        receiver.endReceiveSession(id);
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
