// Feeds one root-channel message to the root-channel protocol of either role and lane, held
// against books with a history: packets 1 to 100 sent (100 bytes each, one message each) and
// packets 1 to 10 received. Input: [flags][type][payload...]; flags bit 0: server role (else
// client), bit 1: stream lane (else datagram).
//
// Invariants: what a server would adopt is plausible; a book can only move the books' state
// forward to a packet that was sent, and confirm no more bytes than were sent; the log gets no
// more lines than the throttles' bursts allow.
#include <CorvexFoundation/QVCrashReporterLog.h>
#include <CorvexKit/QVMessageInfo.h>
#include <CorvexKit/QVRootChannel.h>
#include <CorvexKit/QVSerialNumber.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint32_t kSentPackets = 100;
constexpr uint64_t kPacketLength = 100;
// Each throttle lets 5 lines a second through (plus a count line); a message reaches three: the
// root channel's, the books' and the sent book's lookups.
constexpr size_t kMaxLogLines = 3 * 6;

void recordHistory(QVDgramBookKeeper& books) {
    std::atomic<int32_t> counter{0};
    for (uint32_t n = 1; n <= kSentPackets; ++n) {
        auto packet = QVWriteData::writeDataWithLength(kPacketLength - 4);
        packet->makePacket(&counter);
        auto message = QVWriteData::writeDataWithBytesLength("m", 1);
        message->setID(n);
        message->makeMessageForChannelType(static_cast<uint8_t>(n % 7 == 0 ? 1 : 5), static_cast<uint8_t>(n % 3));
        books.recordSentPacket(*packet, {message});
        if (n <= 10) books.recvBook().addPacketSeqNumber(n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool server = data[0] & 1;
    const bool stream = data[0] & 2;
    const uint8_t type = data[1];
    const size_t payloadLength = std::min<size_t>(size - 2, UINT16_MAX);
    std::vector<uint8_t> bytes = {QVChannelRoot, type, static_cast<uint8_t>(payloadLength),
                                  static_cast<uint8_t>(payloadLength >> 8)};
    bytes.insert(bytes.end(), data + 2, data + 2 + payloadLength);
    auto message = QVReadData::readDataWithBytesLength(bytes.data(), bytes.size());
    if (!message->parseMessage()) std::abort();

    QVDgramBookKeeper books(4 * kSentPackets, 4 * kSentPackets);
    recordHistory(books);
    QVRootChannel channel(server ? QVPeerRoleServer : QVPeerRoleClient, stream ? nullptr : &books);
    const uint32_t lastBefore = books.bookLastPacketSeqNumber();
    QVCrashReporterLogClear();

    const auto step = channel.receive(*message, type, 1000.0);

    if (step.adopt && (server || !QVRootChannel::acceptablePeerValues(*step.adopt))) std::abort();
    if (step.echoedTimestamp && (!server || !(1000.0 - *step.echoedTimestamp > 0))) std::abort();
    if (step.sendPulseBack && server) std::abort();
    if (step.deliveredBytes && (!server || !std::isfinite(*step.deliveredBytes) || *step.deliveredBytes < 0))
        std::abort();
    // A book naming unsent packets changes nothing: the newest book taken is a packet we sent.
    const uint32_t lastAfter = books.bookLastPacketSeqNumber();
    if (lastAfter != lastBefore && (lastAfter < 1 || lastAfter > kSentPackets)) std::abort();
    if (books.totalBytesDelivered() > kSentPackets * kPacketLength) std::abort();
    if (channel.decodedNumbers() > QVRecvBookMaxEncodedRange) std::abort();
    if (step.lostEntries > QVDgramBookKeeper::lostEntriesCapacity) std::abort();
    if (QVCrashReporterLogLines().size() > kMaxLogLines) std::abort();
    return 0;
}
