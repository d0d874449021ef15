#pragma once
// Records, payloads and log lines for the event tests.
#include <Event/QVEventStruct.h>

#include <CorvexFoundation/QVCrashReporterLog.h>
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVWriteData.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace event_test {

// Error and Info lines logged so far that contain text.
inline int logCount(std::string_view text) {
    int found = 0;
    for (const std::string& line : QVCrashReporterLogLines())
        if (line.find(text) != std::string::npos) ++found;
    return found;
}

inline QVEventStruct makeEvent(uint8_t type, float x = 0, float y = 0) {
    QVEventStruct e{};
    e.header.type = type;
    e.payload.point = {x, y};
    return e;
}

// A key record (type 44): code 0xFFFF for modifiers only; state 0 down, 1 repeat, 2 up.
inline QVEventStruct keyRecord(uint16_t code, uint32_t state, uint32_t modifiers = 0) {
    QVEventStruct e{};
    e.header.type = QVEventKey;
    e.payload.key.keyCode = code;
    e.payload.key.state = state;
    e.payload.key.modifierFlags = modifiers;
    return e;
}

inline std::vector<uint8_t> bytesOf(const QVEventStruct& e) {
    std::vector<uint8_t> out(sizeof e);
    std::memcpy(out.data(), &e, sizeof e);
    return out;
}

// u32 first sequence number, then the records as given.
inline std::vector<uint8_t> payload(uint32_t first, const std::vector<QVEventStruct>& records) {
    std::vector<uint8_t> out(4);
    std::memcpy(out.data(), &first, 4);
    for (const auto& r : records) {
        const auto b = bytesOf(r);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// count events numbered first… (type 2, x = their number), then the sentinel.
inline std::vector<uint8_t> eventsPayload(uint32_t first, uint32_t count, uint8_t type = 2) {
    std::vector<QVEventStruct> records;
    for (uint32_t i = 0; i < count; ++i) {
        QVEventStruct e = makeEvent(type, float(first + i));
        e.header.sequenceIndex = first + i;
        records.push_back(e);
    }
    records.push_back(QVEventEndSentinelEvent);
    return payload(first, records);
}

inline std::shared_ptr<QVReadData> readOf(const std::vector<uint8_t>& bytes) {
    return QVReadData::readDataWithBytesLength(bytes.data(), bytes.size());
}

inline std::vector<uint8_t> bytesOf(const std::shared_ptr<QVWriteData>& data) {
    if (!data) return {};
    return std::vector<uint8_t>(data->bytes(), data->bytes() + data->length());
}

}  // namespace event_test
