#pragma once
// Byte helpers shared by the buffer tests.
#include <CorvexKit/QVReadData.h>

#include <cstdint>
#include <numeric>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(const QVData& data) {
    return Bytes(data.bytes(), data.bytes() + data.length());
}

// n bytes counting up from start.
inline Bytes sequence(size_t n, uint8_t start = 0) {
    Bytes bytes(n);
    std::iota(bytes.begin(), bytes.end(), start);
    return bytes;
}

// A read data viewing the bytes (no copy).
inline std::shared_ptr<QVReadData> view(Bytes& bytes) {
    return QVReadData::readDataWithBytesNoCopyLengthFreeWhenDone(bytes.data(), bytes.size(), false);
}
