#pragma once
// Helpers for fuzz targets of the connectivity library's peers: a received stream message made
// from raw payload bytes, and a socket over one end of a socket pair.
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVSocket.h>

#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

// One stream message on the channel as it arrives: header (channel, type, 16-bit length) and the
// payload (at most 65,535 bytes), parsed.
inline std::shared_ptr<QVReadData> QVFuzzStreamMessage(uint8_t channel, uint8_t type, const uint8_t* payload,
                                                       size_t length) {
    if (length > UINT16_MAX) std::abort();
    std::vector<uint8_t> bytes = {channel, type, uint8_t(length), uint8_t(length >> 8)};
    bytes.insert(bytes.end(), payload, payload + length);
    auto data = QVReadData::readDataWithBytesLength(bytes.data(), bytes.size());
    if (!data->parseMessage()) std::abort();
    return data;
}

// A local socket of the type owning the descriptor.
inline std::shared_ptr<QVSocket> QVFuzzAdoptSocket(int descriptor, int type) {
    auto socket = std::make_shared<QVSocket>();
    socket->setDescriptor(descriptor);
    socket->setType(type);
    socket->setDomain(AF_UNIX);
    return socket;
}
