#pragma once
// Outgoing buffer: QVWriteDataDefaultHeaderLength (32) bytes of header room in front of the
// payload, so each layer prepends its header in place. Filled by its creator (payload, then
// headers), handed to exactly one send call, then consumed. A fixed write data has a payload of
// known length filled through bytes(); a growable one (writeDataWithPayloadCapacity) appends.
// Thread: one owner at a time; consumed and scheduled flags are atomic so a second send from
// another thread is refused cleanly.
#include <CorvexKit/QVData.h>

#include <Platform/PropertyList/PlistValue.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class QVReadData;

inline constexpr int64_t QVWriteDataDefaultHeaderLength = 32;

// Largest uncompressed length of the compressed-data encoding (u32 length + FastLZ block); a
// declared length above it is refused before anything is allocated.
inline constexpr uint64_t QVCompressedDataMaxLength = 16u * 1024u * 1024u;

class QVWriteData : public QVData {
public:
    // Fixed write data holding a copy of the bytes.
    static std::shared_ptr<QVWriteData> writeDataWithBytesLength(const void* bytes, uint64_t length);
    // Fixed write data whose payload of that length the caller fills through bytes().
    static std::shared_ptr<QVWriteData> writeDataWithLength(uint64_t length);
    static std::shared_ptr<QVWriteData> writeDataWithData(std::span<const uint8_t> data);
    // Copy of the read data's bytes from its head.
    static std::shared_ptr<QVWriteData> writeDataWithReadData(const QVReadData& readData);
    // Growable, empty, able to take that many payload bytes.
    static std::shared_ptr<QVWriteData> writeDataWithPayloadCapacity(uint64_t capacity);
    // Binary property list compressed with QVCompress; null on failure (logged).
    static std::shared_ptr<QVWriteData> writeDataWithPropertyList(const Platform::Plist::Value& plist);
    // Compact JSON text, uncompressed; null when the value has no JSON form (data, date).
    static std::shared_ptr<QVWriteData> writeDataWithJSON(const Platform::Plist::Value& object);

    // Prepend in front of the head; at most 32 header bytes in all. False (logged) when
    // consumed or out of room, nothing changed.
    bool addHeaderLength(const void* bytes, uint64_t length);
    bool addHeader8(uint8_t value);
    bool addHeader16(uint16_t value);
    bool addHeader32(uint32_t value);
    uint64_t headerLength() const;

    // Append to a growable write data; false (logged) for 0 bytes, a fixed one, or no room.
    bool addPayloadLength(const void* bytes, uint64_t length);
    bool addPayload8(uint8_t value);
    bool addPayload16(uint16_t value);
    bool addPayload32(uint32_t value);
    // Bytes a growable write data can still take; 0 for a fixed one.
    uint64_t payloadRoom() const;

    uint64_t length() const override;

    void markAsConsumed() { consumed_.store(true); }
    bool isConsumed() const { return consumed_.load(); }
    // Transmitter acceptance mark.
    bool isScheduled() const { return scheduled_.load(); }
    void setScheduled(bool scheduled) { scheduled_.store(scheduled); }
    // Claims the scheduled mark; false when it was already set.
    bool markAsScheduled() { return !scheduled_.exchange(true); }

    // Message identifier carried to the sent book for loss reports; 0 unless set.
    uint32_t ID() const { return ID_; }
    void setID(uint32_t ID) { ID_ = ID; }

    // Test-drop marker read by the datagram transmitter's drop filter; copied to segments.
    bool unitTestDrop() const { return unitTestDrop_; }
    void setUnitTestDrop(bool drop) { unitTestDrop_ = drop; }

    // Read data over the same bytes from the head (no copy), keeping this write data alive.
    std::shared_ptr<QVReadData> readData();

    // Compressed-data encoding: u32 uncompressed length, then the FastLZ block (level 2).
    // Null below 16 bytes, above QVCompressedDataMaxLength, or when the block reaches 65,535.
    std::shared_ptr<QVWriteData> compressedWriteData() const;
    std::shared_ptr<QVWriteData> compressedWriteDataWithLevel(int level) const;

    // --- Framing ---
    // Wraps the bytes from the head as one message: wire order channel, type, u16 length.
    // Refuses a consumed write data and channels of 15 and above.
    bool makeMessageForChannelType(uint8_t channel, uint8_t type);
    // Channel 1 with the segment index as type.
    bool makeMessageSegment(uint8_t index);
    // Prepends the next number of the counter (first packet 1) as the packet header. Refuses a
    // consumed write data and a second numbering.
    bool makePacket(std::atomic<int32_t>* counter);
    // Appends a whole message (header and bytes) to a growable write data.
    bool appendMessageWithBytesLengthChannelType(const void* bytes, uint64_t length, uint8_t channel, uint8_t type);
    // Growable write data holding the given wrapped messages back to back.
    static std::shared_ptr<QVWriteData> writeDataWithMessages(const std::vector<std::shared_ptr<QVWriteData>>& messages);
    // The same, wrapped as one message (a message with children).
    static std::shared_ptr<QVWriteData> messageForChannelTypeMessages(uint8_t channel, uint8_t type,
                                                                     const std::vector<std::shared_ptr<QVWriteData>>& messages);

    // Copies ID and test-drop marker (segments of a cut message carry them).
    void copyMarkersFrom(const QVWriteData& other);

    const char* className() const override { return "QVWriteData"; }
    // "<QVWriteData:0x… consumed>" once consumed, else the base form.
    std::string description() const override;

    QVWriteData() = default;

protected:
    std::string internalDescription() const override;

private:
    static std::shared_ptr<QVWriteData> makeWriteData(uint64_t payloadLength, bool growable);
    bool initWithHeaderRoomAndPayload(uint64_t payloadLength, bool growable);

    uint64_t headerCapacity_ = QVWriteDataDefaultHeaderLength;
    uint8_t* payloadEnd_ = nullptr;
    std::atomic<bool> consumed_{false};
    uint32_t ID_ = 0;
    std::atomic<bool> scheduled_{false};
    bool unitTestDrop_ = false;
};
