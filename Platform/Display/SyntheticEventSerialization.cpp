#include "SyntheticEventSerialization.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace Platform {

namespace {

constexpr uint8_t kMagic[4] = {'Q', 'V', 'S', 'E'};
constexpr uint8_t kVersion = 1;

void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void putU64(std::vector<uint8_t>& out, uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t getU32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint64_t getU64(const uint8_t* p) { return (uint64_t(getU32(p)) << 32) | getU32(p + 4); }

int32_t saturated32(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

void syntheticEventAppendIntegerRecord(std::vector<uint8_t>& data, uint8_t field, int32_t value) {
    data.insert(data.end(), {0x00, 0x01, SyntheticEventSerializedIntegerType, field});
    putU32(data, static_cast<uint32_t>(value));
}

void syntheticEventAppendFloatRecord(std::vector<uint8_t>& data, uint8_t field, float value) {
    data.insert(data.end(), {0x00, 0x01, SyntheticEventSerializedFloatType, field});
    putU32(data, std::bit_cast<uint32_t>(value));
}

std::vector<uint8_t> syntheticEventCreateData(const SyntheticEvent& event) {
    std::vector<uint8_t> out(std::begin(kMagic), std::end(kMagic));
    out.push_back(kVersion);
    out.push_back(event.atPointer ? 1 : 0);
    out.push_back(0);
    out.push_back(0);
    putU32(out, static_cast<uint32_t>(event.type));
    putU64(out, event.flags);
    putU32(out, std::bit_cast<uint32_t>(static_cast<float>(event.location.x)));
    putU32(out, std::bit_cast<uint32_t>(static_cast<float>(event.location.y)));
    for (uint32_t field = 0; field < 256; ++field) {
        // Fields never set read 0 and are not written; a field set to 0 is indistinguishable.
        if (const int64_t v = event.integerValueField(field); v != 0)
            syntheticEventAppendIntegerRecord(out, static_cast<uint8_t>(field), saturated32(v));
    }
    for (uint32_t field = 0; field < 256; ++field) {
        if (const double v = event.doubleValueField(field); v != 0)
            syntheticEventAppendFloatRecord(out, static_cast<uint8_t>(field), static_cast<float>(v));
    }
    return out;
}

std::optional<SyntheticEvent> syntheticEventCreateFromData(std::span<const uint8_t> data) {
    if (data.size() < SyntheticEventSerializedHeaderSize) return std::nullopt;
    if (std::memcmp(data.data(), kMagic, sizeof kMagic) != 0 || data[4] != kVersion || data[5] > 1 || data[6] != 0 ||
        data[7] != 0)
        return std::nullopt;
    SyntheticEvent event;
    event.atPointer = data[5] == 1;
    event.type = static_cast<SyntheticEventType>(getU32(data.data() + 8));
    event.flags = getU64(data.data() + 12);
    event.location = {std::bit_cast<float>(getU32(data.data() + 20)), std::bit_cast<float>(getU32(data.data() + 24))};
    auto records = data.subspan(SyntheticEventSerializedHeaderSize);
    if (records.size() % SyntheticEventSerializedRecordSize != 0) return std::nullopt;
    for (size_t at = 0; at < records.size(); at += SyntheticEventSerializedRecordSize) {
        const uint8_t* r = records.data() + at;
        if (r[0] != 0x00 || r[1] != 0x01) return std::nullopt;
        const uint32_t bits = getU32(r + 4);
        if (r[2] == SyntheticEventSerializedIntegerType) {
            event.setIntegerValueField(r[3], static_cast<int32_t>(bits));
        } else if (r[2] == SyntheticEventSerializedFloatType) {
            event.setDoubleValueField(r[3], std::bit_cast<float>(bits));
        } else {
            return std::nullopt;
        }
    }
    return event;
}

}  // namespace Platform
