#pragma once
// Incoming buffer, read front to back with consuming readers. Usually a zero-copy view into a
// receive buffer: a received message is valid only during its delivery call (a reusable read
// data is pointed at each message in turn and invalidated when the receive session ends);
// keep copy(), data() or a decoded value beyond that.
// Thread: one owner at a time (the receive thread that delivers it); no lock.
#include <CorvexKit/QVData.h>

#include <Platform/PropertyList/PlistValue.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QVLogThrottle;
class QVWriteData;

// Most objects a received property list may produce (propertyList()).
inline constexpr size_t QVReadDataMaxPropertyListObjects = 65536;
// Most string and data bytes a received property list may produce (propertyList()), shared
// binary references counted at each use: 16 times the largest decompressed payload.
inline constexpr size_t QVReadDataMaxPropertyListBytes = 1u << 20;

class QVReadData : public QVData {
public:
    // View of the bytes; takes ownership (free()) when freeWhenDone is set.
    static std::shared_ptr<QVReadData> readDataWithBytesNoCopyLengthFreeWhenDone(const void* bytes, uint64_t length,
                                                                                bool freeWhenDone);
    // Owned copy of the bytes.
    static std::shared_ptr<QVReadData> readDataWithBytesLength(const void* bytes, uint64_t length);
    // Owned copy of the write data's bytes from its head, headers included.
    static std::shared_ptr<QVReadData> readDataWithWriteData(const QVWriteData& writeData);
    // Reusable instance without memory; point it at bytes with reuseWithBytesLength.
    static std::shared_ptr<QVReadData> reusableReadData();

    // Returns the head and advances it by n; null (logged, head unchanged) when fewer remain.
    const uint8_t* consumeBytes(uint64_t n);
    // When n bytes remain: copies them to destination (if given), advances when consume is set
    // and returns destination. Otherwise copies nothing and returns null.
    void* copyBytesDestinationConsume(uint64_t n, void* destination, bool consume);
    // Host-order values; on too few bytes they log and return 255, 65535, 4294967295, all bits
    // set, -1.0f, -1.0, leaving the head.
    uint8_t consume8();
    uint16_t consume16();
    uint32_t consume32();
    uint64_t consume64();
    float consumeFloat();
    double consumeDouble();

    // Owned copy from the head, carrying packet info and the message header values.
    std::shared_ptr<QVReadData> copy() const;
    std::vector<uint8_t> data() const;
    std::span<const uint8_t> dataNoCopy() const;
    // Decompresses with QVDecompress and parses, producing at most
    // QVReadDataMaxPropertyListObjects objects and QVReadDataMaxPropertyListBytes string and
    // data bytes; nullopt (logged) on failure.
    std::optional<Platform::Plist::Value> propertyList() const;
    // The one decoder of a peer's property-list payload, whatever its channel: what
    // propertyList() does, without logging. A payload whose shared references would expand past
    // the bounds is refused before any value is built. On failure *decompressFailed tells which
    // step failed and *error holds the reader's reason. Pure; any thread.
    static std::optional<Platform::Plist::Value> propertyListFromPayload(std::span<const uint8_t> payload,
                                                                         bool* decompressFailed = nullptr,
                                                                         std::string* error = nullptr);
    // The same, its failures ("QVDecompress failed", "Failed to read plist: %@" with the reason
    // cut by QVPeerLogText) logged through the caller's throttle.
    std::optional<Platform::Plist::Value> propertyListLoggingTo(QVLogThrottle& log) const;
    // JSON parse of the bytes; nullopt on any failure (also for JSON null), nothing logged.
    std::optional<Platform::Plist::Value> json() const;

    // Points a reusable read data at new bytes and makes its memory valid.
    void reuseWithBytesLength(const void* bytes, uint64_t length);
    // Marks the memory invalid: bytes() and length() then report null and 0.
    void invalidateMemory();

    // Decodes the compressed-data encoding (consumes its u32 length). The declared length must
    // be at most QVCompressedDataMaxLength and equal to what decompresses; null otherwise.
    std::shared_ptr<QVReadData> uncompressedReadData();

    bool isReusable() const { return reusable_; }
    uint16_t recvLen() const { return recvLen_; }
    void setRecvLen(uint16_t length) { recvLen_ = length; }
    // Set on a message rejoined from segments.
    bool reassebled() const { return reassebled_; }
    void setReassebled(bool reassembled) { reassebled_ = reassembled; }

    // --- Framing ---
    // Parses one message header over length bytes; false below 4 bytes. Leaves info->index.
    static bool getMessageInfoFromBytesLength(QVMessageInfo* info, const uint8_t* bytes, uint64_t length);
    // Consumes the u32 packet header into packetInfo().sequenceNumber; false below 4 bytes.
    bool parsePacket();
    // Parses the header at the head and narrows this read data to the payload present.
    bool parseMessage();
    // The following message of the same buffer (a view keeping this one alive), or null.
    std::shared_ptr<QVReadData> nextMessage();
    // The first child message inside this message's payload; returned even when its header
    // cannot be parsed (channel and type 0 then).
    std::shared_ptr<QVReadData> childMessage();
    // Own packet number minus the other's.
    int64_t compareToPacket(const QVReadData& other) const;
    // One message's payload as a read data (declared and present length = length, cut to 16 bits).
    static std::shared_ptr<QVReadData> messageWithBytesNoCopyLengthFreeWhenDonePacketSequenceNumberChannelType(
        const void* bytes, uint64_t length, bool freeWhenDone, uint32_t packetSequenceNumber, uint8_t channel,
        uint8_t type);
    void reuseWithBytesLengthPacketSequenceNumberChannelType(const void* bytes, uint64_t length,
                                                             uint32_t packetSequenceNumber, uint8_t channel,
                                                             uint8_t type);
    // Channel 1 and declared length above the present one.
    bool isSegmentHead() const;
    // Channel 1.
    bool isSegmentTrailer() const;
    // Channel 1, or declared length above the present one.
    bool isSegmented() const;

    const char* className() const override { return "QVReadData"; }

    QVReadData() = default;

protected:
    std::string internalDescription() const override;

private:
    void setMessageMemory(const QVMessageInfo& info);

    bool reusable_ = false;
    uint16_t recvLen_ = 0;
    bool reassebled_ = false;
};
