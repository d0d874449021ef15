#pragma once
// Packs wrapped messages back to back into datagram packets of at most maxPacketLength bytes
// (packet header included). A message that does not fit the room left is cut at the packet end:
// its head closes the packet, the rest continues as channel-1 segments (index 0, 1, …), each at
// the start of the next packet. Segments are written straight from the cut message's bytes; the
// packet's message list holds a small record per segment (ID, channel 1, index) for the books. A packet whose messages reach the send threshold is ready at
// once; a part-filled one waits for flush(). Plain object: no clock, no I/O; used by one thread.
#include <CorvexKit/QVMessageInfo.h>
#include <CorvexKit/QVWriteData.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct QVDgramPacket {
    // Messages back to back, no packet header yet; a message that fills a packet alone is its
    // own packet.
    std::shared_ptr<QVWriteData> packet;
    std::vector<std::shared_ptr<QVWriteData>> messages;  // the messages or segments whose bytes it holds
};

class QVDgramPacker {
public:
    // Oldest queued message (null when none) and the count still queued after it.
    using PopMessage = std::function<std::shared_ptr<QVWriteData>(uint64_t* left)>;

    explicit QVDgramPacker(uint64_t maxPacketLength);

    uint64_t maxPacketPayloadLength() const { return maxPacketPayloadLength_; }
    uint64_t sendThresholdLength() const { return sendThresholdLength_; }

    // Takes queued messages (queued: the count waiting now) until the queue is empty or ready
    // holds maxReady packets; appends every packet that reached the threshold to ready. Returns
    // false when it stopped for maxReady (more is queued).
    bool pack(uint64_t queued, const PopMessage& pop, std::vector<QVDgramPacket>& ready,
              size_t maxReady = SIZE_MAX);
    // A part-filled packet or a segment still to send.
    bool hasPending() const { return pending_.has_value() || nextSegment_.has_value(); }
    // What is pending as one packet: the next segment alone, else the pending packet.
    std::optional<QVDgramPacket> flush();
    // Empties sent: the packets' message lists keep their storage for the next packets.
    void recycle(std::vector<QVDgramPacket>& sent);

private:
    // The rest of a cut message: its bytes from offset on, to be sent as segment `index`.
    struct Rest {
        std::shared_ptr<QVWriteData> message;
        uint64_t offset = 0;
        uint64_t length() const { return QVMessageHeaderLength + message->length() - offset; }
    };

    void startPacket();
    // queued: the count still queued behind the piece.
    void place(const std::shared_ptr<QVWriteData>& piece, uint64_t queued, std::vector<QVDgramPacket>& ready);
    void placeSegment(std::vector<QVDgramPacket>& ready);
    // Appends up to room bytes of the rest as the next segment; true when the rest is done.
    bool appendSegment(QVWriteData& packet, uint64_t room);
    void closeIfFull(std::vector<QVDgramPacket>& ready);
    // An empty message list, with storage when a recycled one is at hand.
    std::vector<std::shared_ptr<QVWriteData>> messageList();

    const uint64_t maxPacketPayloadLength_;
    const uint64_t sendThresholdLength_;
    std::optional<QVDgramPacket> pending_;
    std::optional<Rest> nextSegment_;
    uint8_t segmentIndex_ = 0;
    std::vector<std::vector<std::shared_ptr<QVWriteData>>> spareLists_;
};
