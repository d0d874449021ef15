// A peer's received book: decoded without a log line, re-encoded (the encoding is canonical, so
// it must give the input back) and held against a sent book.
#include <CorvexFoundation/QVCrashReporterLog.h>
#include <CorvexKit/QVRecvBook.h>
#include <CorvexKit/QVSentBook.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const QVSentBook& sentBook() {
    static QVSentBook* book = [] {
        auto* sent = new QVSentBook(512);
        std::atomic<int32_t> counter{0};
        for (int n = 1; n <= 600; ++n) {
            auto packet = QVWriteData::writeDataWithLength(40);
            packet->makePacket(&counter);
            for (int m = 0; m < 1 + n % 3; ++m) {
                auto message = QVWriteData::writeDataWithBytesLength("m", 1);
                message->setID(static_cast<uint32_t>(n / 2));
                message->makeMessageForChannelType(static_cast<uint8_t>(n % 4 == 0 ? 1 : 6), static_cast<uint8_t>(m));
                sent->addMessagePacket(*message, packet.get());
            }
        }
        return sent;
    }();
    return *book;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto input = QVReadData::readDataWithBytesLength(data, size);
    QVCrashReporterLogClear();
    auto book = QVRecvBook::bookWithReadData(*input);
    // Peer bytes are decoded quietly: the caller logs a refusal, throttled.
    if (!QVCrashReporterLogLines().empty()) std::abort();
    if (!book) return 0;
    if (book->packetsRange().length > QVRecvBookMaxEncodedRange) std::abort();
    auto encoded = book->writeData();
    if (!encoded) {
        // Decodable but too wide to send again.
        if (book->packetsRange().length <= QVRecvBookMaxEncodedRange) std::abort();
    } else if (size == 1) {
        if (encoded->length() != 1 || encoded->bytes()[0] != 0) std::abort();
    } else if (encoded->length() != size || std::memcmp(encoded->bytes(), data, size) != 0) {
        std::abort();
    }
    QVMessageSentInfo lost[2000];
    uint64_t count = 2000;
    sentBook().getLostMessagesCountFromRecvBook(lost, &count, *book);
    if (count > QVSentBookLostEntriesCapacity) std::abort();
    const auto missing = book->missingRanges();
    sentBook().dataLengthForPacketsInRangeMissingRangesMissingRangesCount(book->packetsRange(), missing.data(),
                                                                          missing.size());
    book->trimFromPacketSeqNumber(book->ack() - 1);
    book->clear();
    return 0;
}
