#pragma once
// A SyntheticEvent as bytes, so that events the window system has no call for (gestures) can be
// made the way they are described: a serialised empty event with field records appended.
//
// Layout, every number big-endian:
//   header (28 bytes): "QVSE", version 1, at-pointer flag (0 or 1), 2 zero bytes, the event type
//   (u32), the flags (u64), the location x and y (IEEE single bits);
//   then field records of 8 bytes each: 0x00 0x01, the value type (0x40 a 32-bit signed integer,
//   0xC0 a 32-bit float), the field number (0 to 255), the value (4 bytes).
// An integer record sets an integer field; a float record sets a double field to the widened
// float. Only fields numbered below 256 are written, integers saturated to 32 bits and doubles
// narrowed to single precision; the button is not carried.
#include <Platform/Display/SyntheticEvent.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace Platform {

inline constexpr size_t SyntheticEventSerializedHeaderSize = 28;
inline constexpr size_t SyntheticEventSerializedRecordSize = 8;
inline constexpr uint8_t SyntheticEventSerializedIntegerType = 0x40;
inline constexpr uint8_t SyntheticEventSerializedFloatType = 0xC0;

// The header and a record per field (integer fields first, then double fields, each in number
// order).
std::vector<uint8_t> syntheticEventCreateData(const SyntheticEvent& event);
// Appends one record.
void syntheticEventAppendIntegerRecord(std::vector<uint8_t>& data, uint8_t field, int32_t value);
void syntheticEventAppendFloatRecord(std::vector<uint8_t>& data, uint8_t field, float value);
// The event the bytes describe; none for a short or foreign header, a cut record, a record not
// starting with 0x00 0x01 or an unknown value type. Later records of a field replace earlier ones.
std::optional<SyntheticEvent> syntheticEventCreateFromData(std::span<const uint8_t> data);

}  // namespace Platform
