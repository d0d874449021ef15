#pragma once
// Helpers shared by the transport tests: messages with recognisable payloads and datagrams.
#include <CorvexKit/QVDgramPacker.h>
#include <CorvexKit/QVWriteData.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace transport_test {

// Payload byte i is (seed + i) mod 251, so a cut or shifted payload is noticed.
inline std::vector<uint8_t> pattern(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>((seed + i) % 251);
    return bytes;
}

// An unwrapped write data holding the pattern.
inline std::shared_ptr<QVWriteData> payload(size_t length, uint8_t seed) {
    auto bytes = pattern(length, seed);
    return QVWriteData::writeDataWithBytesLength(bytes.data(), bytes.size());
}

// A wrapped message of totalLength bytes, header included.
inline std::shared_ptr<QVWriteData> message(size_t totalLength, uint8_t channel, uint8_t type, uint8_t seed,
                                            uint32_t ID = 0) {
    auto data = payload(totalLength - 4, seed);
    data->makeMessageForChannelType(channel, type);
    data->setID(ID);
    return data;
}

inline std::vector<uint8_t> bytesOf(const QVWriteData& data) {
    return std::vector<uint8_t>(data.bytes(), data.bytes() + data.length());
}

// Numbers the packet with the counter and returns its datagram bytes.
inline std::vector<uint8_t> datagram(QVDgramPacket& packet, std::atomic<int32_t>& counter) {
    packet.packet->makePacket(&counter);
    return bytesOf(*packet.packet);
}

}  // namespace transport_test
