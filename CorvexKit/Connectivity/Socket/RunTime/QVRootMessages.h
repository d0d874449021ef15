#pragma once
// Root channel 0: the run time's own traffic between the peers. Types 7 (pulse) and 8 (pulse
// back) carry child messages, each with its own message header on channel 0; values are
// little-endian, f64 are IEEE 754 doubles, times are seconds since 2001-01-01.
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVWriteData.h>

#include <cstdint>
#include <memory>
#include <initializer_list>
#include <optional>
#include <span>

enum QVRootMessageType : uint8_t {
    QVRootMessagePulse = 7,        // server -> client, every 0.05 s on each busy lane
    QVRootMessagePulseBack = 8,    // client -> server, one per pulse
    QVRootMessageBackupPulse = 9,  // client -> server on the datagram lane while nothing arrives
};

enum QVPulseChildType : uint8_t {
    QVPulseInfoMessage = 1,       // f64 timestamp, RTT, throughput, signalRTT (32 bytes)
    QVPulseTimestampMessage = 2,  // f64 timestamp echoed (8 bytes)
    QVRecvBookMessage = 3,        // encoded received book
    QVBookAckMessage = 4,         // u32 newest number of the book acknowledged
    QVStreamBytesMessage = 6,     // u32 bytes received on the stream since the last pulse back
};

// Root messages take IDs above this base: the first has ID 3,000,001.
inline constexpr uint32_t QVSocketRunTimeRootMessageIDBase = 3000000;

namespace QVRootMessages {

// Payload room of a pulse or a pulse back: its fixed children and a book of the largest
// encoded length (QVDgramBookKeeper::maxEncodedBookLength).
inline constexpr uint64_t maxRootMessageLength = 2048 + 64;

// A root message being built: a growable write data of maxRootMessageLength bytes.
std::shared_ptr<QVWriteData> newRootMessage();
// Appends one channel-0 child of the given type holding the bytes or the values; false (the
// message unchanged) when the message has no room for it.
bool appendChild(QVWriteData& message, uint8_t type, const void* bytes, uint64_t length);
bool appendDoubles(QVWriteData& message, uint8_t type, std::initializer_list<double> values);
bool appendU32(QVWriteData& message, uint8_t type, uint32_t value);

// Reads count f64 values from the front of a child's payload into values; false when it is
// too short.
bool readDoubles(std::span<const uint8_t> child, double* values, size_t count);
std::optional<uint32_t> readU32(std::span<const uint8_t> child);

}  // namespace QVRootMessages
