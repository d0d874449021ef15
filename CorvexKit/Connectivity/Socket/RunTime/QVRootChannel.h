#pragma once
// The protocol of root channel 0, without sockets or clocks: fed with one received root message
// and the current time, it returns what the run time is to do — the replies of a pulse back,
// the server's values to adopt, the echoed pulse time and the delivered bytes to measure, the
// ack to send and the losses to report. The run time owns it and steps it on its receive
// thread; the datagram lane gives it the lane's books.
//
// The peer is not trusted. Each side acts only on what its role receives: a client takes
// pulses (type 7: children 1, and on the datagram lane 3 and 4); a server takes pulse backs
// (type 8: child 2, and 3 and 4 on the datagram lane, 6 on the stream lane) and ignores backup
// pulses (type 9). Everything else is dropped with a throttled line. A message with more than
// maxChildren children is dropped whole, each kind of child is taken once, and of the books
// only the newest valid one is decoded. Values adopted from the server must be finite and not
// negative, and the throughput below maxPeerThroughput.
#include <CorvexKit/QVDgramBookKeeper.h>
#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVWriteData.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

class QVRootChannel {
public:
    // A pulse carries 3 children and a pulse back 3; room to spare, not for thousands.
    static constexpr size_t maxChildren = 8;
    // Bytes per second no link of this system reaches (10 GB/s): a throughput above it is forged.
    static constexpr double maxPeerThroughput = 1e10;

    // The server's measurements as a client shows them.
    struct PeerValues {
        double RTT = 0;
        double throughput = 0;
        double signalRTT = 0;
    };

    // A child of the pulse back: its type and payload (an echoed time, an acknowledgement).
    struct Reply {
        uint8_t type = 0;
        uint8_t length = 0;
        std::array<uint8_t, 8> bytes{};
        std::span<const uint8_t> payload() const { return {bytes.data(), length}; }
    };
    static constexpr size_t maxReplies = 2;

    struct Step {
        // Client: answer with a pulse back holding these replies (then the lane's own children).
        bool sendPulseBack = false;
        std::array<Reply, maxReplies> replyItems{};
        size_t replyCount = 0;
        std::span<const Reply> replies() const { return {replyItems.data(), replyCount}; }
        void addReply(uint8_t type, const void* bytes, uint8_t length);
        std::optional<PeerValues> adopt;         // client
        std::optional<double> echoedTimestamp;   // server: a pulse time echoed back (child 2)
        std::optional<double> deliveredBytes;    // server: bytes the client confirmed (child 3 or 6)
        std::optional<uint32_t> recvBookAck;     // server: newest number of the client's book
        uint64_t lostEntries = 0;                // books->lostEntries() to report
    };

    // role: QVPeerRoleServer or QVPeerRoleClient. books: the datagram lane's, null on a stream.
    QVRootChannel(int64_t role, QVDgramBookKeeper* books);

    // One root message of the given type; now: the pulse clock's current time (seconds).
    Step receive(QVReadData& message, uint8_t type, double now);

    // Packet numbers walked decoding peer books so far: the receive thread's work on books.
    uint64_t decodedNumbers() const { return decodedNumbers_; }

    // Whether the server's values may be shown.
    static bool acceptablePeerValues(const PeerValues& values);

private:
    struct Child {
        std::span<const uint8_t> payload;  // inside the received message
        uint8_t type = 0;
        bool repeated = false;  // an earlier child of the message has the same type: only the first counts
    };
    struct Children {
        std::array<Child, maxChildren> items{};
        size_t count = 0;
        std::span<const Child> all() const { return {items.data(), count}; }
    };
    // The message's children, or false (logged) when there are too many or their framing does
    // not add up.
    bool childrenOf(const QVReadData& message, Children& children);
    void receivePulse(QVReadData& message, double now, Step& step);
    void receivePulseBack(QVReadData& message, double now, Step& step);
    // The newest acceptable book among the children of type 3: decoded and processed.
    struct Book {
        uint32_t ack = 0;
        uint64_t bytes = 0;
        uint64_t lostEntries = 0;
        size_t child = 0;  // index of the child it came from
    };
    std::optional<Book> takeNewestBook(std::span<const Child> children);
    // Trims our received book up to the peer's acknowledgement (child 4).
    void trimWithAck(const Child& child);
    void malformed(const Child& child);
    // The child's first count f64 values into values; false (logged) when it is too short.
    bool doublesOf(const Child& child, double* values, size_t count);
    void unhandled(const Child& child);

    const int64_t role_;
    QVDgramBookKeeper* const books_;
    uint64_t decodedNumbers_ = 0;
    QVRecvBook peerBook_{1, false};  // the newest peer book, decoded into storage kept between pulses
    QVLogThrottle log_;
};
