#pragma once
// Inputs that stand for a sequence of one channel's stream messages. Each record: one control
// byte (bits 0-2 the message type; bit 3: the payload is a property list that is sent
// compressed, as the services send theirs), a 16-bit little-endian length, then the payload. A
// record cut short ends the sequence.
#include <CorvexKit/QVWriteData.h>
#include <Platform/PropertyList/PlistValue.h>

#include <cstdint>
#include <optional>
#include <vector>

struct QVFuzzChannelRecord {
    uint8_t type;
    std::vector<uint8_t> payload;  // as it arrives
};

inline std::vector<QVFuzzChannelRecord> QVFuzzChannelRecords(const uint8_t* data, size_t size) {
    std::vector<QVFuzzChannelRecord> records;
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t control = data[at];
        const size_t length = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
        at += 3;
        if (length > size - at) break;
        std::vector<uint8_t> payload(data + at, data + at + length);
        at += length;
        if (control & 8) {
            auto plist = Platform::Plist::read(payload);
            auto message = plist ? QVWriteData::writeDataWithPropertyList(*plist) : nullptr;
            if (!message) continue;
            payload.assign(message->bytes(), message->bytes() + message->length());
        }
        records.push_back({uint8_t(control & 7), std::move(payload)});
    }
    return records;
}
