#include "QVRecvBook.h"

#include <Platform/Base/Hot.h>

#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVSerialNumber.h>

#include <algorithm>

std::string QVStringFromRange(QVRange range) {
    return QVStringWithFormat("{%llu, %llu}", static_cast<unsigned long long>(range.location),
                              static_cast<unsigned long long>(range.length));
}

QVRecvBook::QVRecvBook() : QVRecvBook(1000, false) {}

QV_HOT QVRecvBook::QVRecvBook(int64_t capacity, bool zeroBased) : capacity_(capacity > 0 ? capacity : 0) {
    // The encoder's scratch comes with the first encoding: decoded peer books never need it.
    if (capacity_ > 0) seqNumbers_.assign(static_cast<size_t>(capacity_), 0);
    if (zeroBased && capacity_ > 0) addLocked(0);
}

std::shared_ptr<QVRecvBook> QVRecvBook::bookWithCapacityZeroBased(int64_t capacity, bool zeroBased) {
    return std::make_shared<QVRecvBook>(capacity, zeroBased);
}

std::shared_ptr<QVRecvBook> QVRecvBook::bookWithReadData(QVReadData& readData, std::string* failure) {
    auto book = std::make_shared<QVRecvBook>();
    const auto encoded = readData.dataNoCopy();
    if (!decode(encoded, *book, failure)) return nullptr;
    readData.consumeBytes(encoded.size());
    return book;
}

QV_HOT bool QVRecvBook::decode(std::span<const uint8_t> encoded, QVRecvBook& book, std::string* failure) {
    // Peer bytes: a malformed book is refused quietly with its reason; the caller decides how
    // loudly to say so.
    std::lock_guard guard(book.lock_);
    book.startIndex_ = book.count_ = book.lostCount_ = 0;
    book.overflowing_ = false;
    auto refuse = [failure](std::string reason) {
        if (failure) *failure = std::move(reason);
        return false;
    };
    const uint64_t length = encoded.size();
    if (length == 1) return true;
    if (length < 6 || (length - 6) % 4 != 0) return refuse(QVStringWithFormat("length %llu", (unsigned long long)length));
    const uint8_t* bytes = encoded.data();
    const auto u16 = [bytes](uint64_t at) { return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8; };
    const uint32_t first = u16(0) | u16(2) << 16;
    const uint32_t rangeLength = u16(4);
    if (rangeLength == 0 || rangeLength > QVRecvBookMaxEncodedRange)
        return refuse(QVStringWithFormat("range length %u", rangeLength));
    // Gaps are offsets from first: they must ascend, be disjoint and lie strictly inside the
    // range (first and newest are kept). Numbers wrap at 2^32 with the range.
    uint64_t lost = 0;
    uint32_t previousEnd = 1;  // first offset a gap may start at
    for (uint64_t at = 6; at < length; at += 4) {
        const uint32_t offset = u16(at), gapLength = u16(at + 2);
        if (gapLength == 0 || offset < previousEnd || offset + gapLength >= rangeLength)
            return refuse(QVStringWithFormat("missing range (%@) beyond book range (%@)",
                                             QVStringFromRange({uint64_t(first) + offset, gapLength}),
                                             QVStringFromRange({first, rangeLength})));
        lost += gapLength;
        previousEnd = offset + gapLength + 1;
    }
    book.capacity_ = rangeLength;
    if (book.seqNumbers_.size() < rangeLength) book.seqNumbers_.resize(rangeLength);
    uint64_t at = 6;
    for (uint32_t k = 0; k < rangeLength; ++k) {
        if (at < length && k >= u16(at)) {
            if (k == u16(at) + u16(at + 2) - 1) at += 4;
            continue;
        }
        book.addLocked(first + k);
    }
    book.lostCount_ = static_cast<int64_t>(lost);
    return true;
}

QV_HOT void QVRecvBook::addLocked(uint32_t number) {
    if (capacity_ <= 0) return;
    if (count_ > 0) {
        const uint32_t newest = at(count_ - 1);
        if (!QVSerialAfter(number, newest)) {
            QVLogDebug("recvBook ignores packet #%u, not above #%u", number, newest);
            return;
        }
        lostCount_ += static_cast<uint32_t>(number - newest - 1);
    }
    seqNumbers_[static_cast<size_t>((startIndex_ + count_) % capacity_)] = number;
    if (count_ >= capacity_) {
        // Once per episode: a full book stays full for every later packet until it is trimmed.
        if (!overflowing_) QVLogError("ring buffer beyond capacity, it will drop old packets");
        overflowing_ = true;
        startIndex_ = (startIndex_ + 1) % capacity_;
    } else {
        ++count_;
    }
}

QV_HOT bool QVRecvBook::trimToEncodableRange() {
    std::lock_guard guard(lock_);
    if (count_ < 2) return false;
    const uint32_t first = at(0);
    const uint32_t span = at(count_ - 1) - first;  // range length − 1
    if (span < QVRecvBookMaxEncodedRange) return false;
    // Distances from the oldest ascend: find the first number within the encodable range.
    const uint32_t lowest = span - static_cast<uint32_t>(QVRecvBookMaxEncodedRange - 1);
    int64_t low = 1, high = count_ - 1;
    while (low < high) {
        const int64_t middle = low + (high - low) / 2;
        if (at(middle) - first >= lowest) high = middle;
        else low = middle + 1;
    }
    startIndex_ = (startIndex_ + low) % capacity_;
    count_ -= low;
    if (count_ < capacity_) overflowing_ = false;
    return true;
}

void QVRecvBook::addPacketSeqNumber(uint32_t number) {
    std::lock_guard guard(lock_);
    addLocked(number);
}

void QVRecvBook::addPacket(const QVReadData& packet) {
    addPacketSeqNumber(packet.packetInfo().sequenceNumber);
}

void QVRecvBook::addPackets(const std::vector<std::shared_ptr<QVReadData>>& packets) {
    addPacketsCount(packets.data(), packets.size());
}

QV_HOT void QVRecvBook::addPacketsCount(const std::shared_ptr<QVReadData>* packets, uint64_t count) {
    std::lock_guard guard(lock_);
    for (uint64_t i = 0; i < count; ++i) addLocked(packets[i]->packetInfo().sequenceNumber);
}

QV_HOT int64_t QVRecvBook::numberOfPackets() const {
    std::lock_guard guard(lock_);
    return count_;
}

QV_HOT int64_t QVRecvBook::numberOfLostPackets() const {
    std::lock_guard guard(lock_);
    return lostCount_;
}

QV_HOT QVRange QVRecvBook::packetsRange() const {
    std::lock_guard guard(lock_);
    if (count_ == 0) return {QVNotFound, 0};
    const uint32_t first = at(0);
    return {first, static_cast<uint32_t>(at(count_ - 1) - first + 1)};
}

uint32_t QVRecvBook::packetSeqNumberAtIndex(int64_t index) const {
    std::lock_guard guard(lock_);
    if (index < 0 || index >= count_) {
        QVLogError("packet index %d beyond count %d", index, count_);
        return 0;
    }
    return at(index);
}

QV_HOT int64_t QVRecvBook::indexLocked(uint32_t number) const {
    if (count_ == 0) return -1;
    // The kept numbers ascend as serial numbers: their distances from the oldest ascend plainly.
    const uint32_t first = at(0);
    const uint32_t target = number - first;
    int64_t low = 0, high = count_ - 1;
    while (low <= high) {
        const int64_t middle = low + (high - low) / 2;
        const uint32_t value = at(middle) - first;
        if (value == target) return middle;
        if (value < target) low = middle + 1;
        else high = middle - 1;
    }
    return -1;
}

int64_t QVRecvBook::indexForPacketSeqNumber(uint32_t number) const {
    std::lock_guard guard(lock_);
    return indexLocked(number);
}

QV_HOT uint32_t QVRecvBook::lastPacketSeqNumber() const {
    std::lock_guard guard(lock_);
    return count_ > 0 ? at(count_ - 1) : 0;
}

uint32_t QVRecvBook::ack() const {
    return lastPacketSeqNumber();
}

QV_HOT void QVRecvBook::missingLocked(QVRange* ranges, uint64_t* count) const {
    const uint64_t capacity = *count;
    uint64_t found = 0;
    for (int64_t i = 1; i < count_; ++i) {
        const uint32_t a = at(i - 1), b = at(i);
        if (a + 1u == b) continue;
        if (found >= capacity) {
            QVLogError("Cannot fit all missing ranges");
            break;
        }
        ranges[found++] = QVRange{static_cast<uint32_t>(a + 1u), static_cast<uint32_t>(b - a - 1u)};
    }
    *count = found;
}

void QVRecvBook::getMissingRangesCount(QVRange* ranges, uint64_t* count) const {
    std::lock_guard guard(lock_);
    missingLocked(ranges, count);
}

std::vector<QVRange> QVRecvBook::missingRanges() const {
    std::lock_guard guard(lock_);
    std::vector<QVRange> ranges(count_ > 1 ? static_cast<size_t>(count_ - 1) : 0);
    uint64_t count = ranges.size();
    missingLocked(ranges.data(), &count);
    ranges.resize(count);
    return ranges;
}

std::shared_ptr<QVWriteData> QVRecvBook::writeData() const {
    std::lock_guard guard(lock_);
    const uint64_t needed = encodeLocked({});
    if (needed == 0) return nullptr;
    std::vector<uint8_t> bytes(needed);
    const uint64_t length = encodeLocked(bytes);
    auto data = QVWriteData::writeDataWithPayloadCapacity(length);
    data->addPayloadLength(bytes.data(), length);
    return data;
}

QV_HOT uint64_t QVRecvBook::encode(std::span<uint8_t> out) const {
    std::lock_guard guard(lock_);
    return encodeLocked(out);
}

QV_HOT uint64_t QVRecvBook::encodeLocked(std::span<uint8_t> out) const {
    if (count_ == 0) {
        if (!out.empty()) out[0] = 0;
        return 1;
    }
    const uint32_t first = at(0);
    const uint64_t rangeLength = static_cast<uint64_t>(at(count_ - 1) - first) + 1;
    if (rangeLength > QVRecvBookMaxEncodedRange) {
        QVLogError("Failed to encode recvBook: Range too wide (> USHRT_MAX)");
        return 0;
    }
    if (cacheMissingRanges_.size() < static_cast<size_t>(capacity_))
        cacheMissingRanges_.assign(static_cast<size_t>(capacity_), QVRange{});
    uint64_t gaps = cacheMissingRanges_.size();
    missingLocked(cacheMissingRanges_.data(), &gaps);
    if (out.size() < 6 + 4 * gaps) return 6 + 4 * gaps;
    uint8_t* cursor = out.data();
    const auto put16 = [&cursor](uint32_t value) {
        *cursor++ = static_cast<uint8_t>(value);
        *cursor++ = static_cast<uint8_t>(value >> 8);
    };
    put16(first & 0xffff);
    put16(first >> 16);
    put16(static_cast<uint32_t>(rangeLength));
    for (uint64_t i = 0; i < gaps; ++i) {
        const QVRange& gap = cacheMissingRanges_[i];
        const uint32_t offset = static_cast<uint32_t>(gap.location) - first;
        if (offset > UINT16_MAX) {
            QVLogError("relativeLocation cannot be encoded (> USHRT_MAX)");
            continue;
        }
        if (gap.length > UINT16_MAX) {
            QVLogError("missingRange_i->length cannot be encoded (> USHRT_MAX)");
            continue;
        }
        put16(offset);
        put16(static_cast<uint32_t>(gap.length));
    }
    return static_cast<uint64_t>(cursor - out.data());
}

std::shared_ptr<QVWriteData> QVRecvBook::ackWriteData() const {
    auto data = QVWriteData::writeDataWithPayloadCapacity(4);
    data->addPayload32(ack());
    return data;
}

QV_HOT bool QVRecvBook::trimLocked(uint32_t number, bool dropNumber) {
    if (count_ == 0 || QVSerialBefore(number, at(0))) return true;
    const int64_t position = indexLocked(number);
    if (position < 0) return false;
    const int64_t removed = dropNumber ? position + 1 : position;
    startIndex_ = (startIndex_ + removed) % capacity_;
    count_ -= removed;
    if (count_ < capacity_) overflowing_ = false;
    return true;
}

QV_HOT bool QVRecvBook::trimWithAck(const uint32_t* ack) {
    if (!ack) return false;
    std::lock_guard guard(lock_);
    return trimLocked(*ack, false);
}

bool QVRecvBook::trimWithAckReadData(QVReadData& readData) {
    uint32_t acknowledged = 0;
    if (!readData.copyBytesDestinationConsume(sizeof acknowledged, &acknowledged, true)) {
        QVLogError("Failed to consume uint32_t");
        return false;
    }
    return trimWithAck(&acknowledged);
}

QV_HOT bool QVRecvBook::trimFromPacketSeqNumber(uint32_t number) {
    std::lock_guard guard(lock_);
    const bool nextKept = indexLocked(number + 1u) >= 0;
    return trimLocked(number, nextKept);
}

void QVRecvBook::clear() {
    std::lock_guard guard(lock_);
    if (count_ > 0) trimLocked(at(count_ - 1), false);
}

std::string QVRecvBook::sequenceString() const {
    std::lock_guard guard(lock_);
    std::string text;
    for (int64_t i = 0; i < count_; ++i) text += QVStringWithFormat("%d ", at(i));
    return text;
}

std::string QVRecvBook::missingSequenceString() const {
    std::string text;
    for (const QVRange& gap : missingRanges())
        for (uint64_t k = 0; k < gap.length; ++k) text += QVStringWithFormat("%u ", static_cast<uint32_t>(gap.location + k));
    return text;
}

std::string QVRecvBook::description() const {
    const QVRange range = packetsRange();
    std::string body = range.location == QVNotFound ? "empty" : "range:" + QVStringFromRange(range);
    const auto gaps = missingRanges();
    if (!gaps.empty()) {
        body += " lost:[";
        for (const QVRange& gap : gaps)
            body += QVStringWithFormat("%ld->%ld, ", static_cast<long>(gap.location), static_cast<long>(gap.length));
        body += "]";
    }
    return QVStringWithFormat("<%@:%p %@>", "QVRecvBook", static_cast<const void*>(this), body);
}

bool QVRecvBook::operator==(const QVRecvBook& other) const {
    if (this == &other) return true;
    std::scoped_lock guard(lock_, other.lock_);
    if (count_ != other.count_) return false;
    for (int64_t i = 0; i < count_; ++i)
        if (at(i) != other.at(i)) return false;
    return true;
}

uint64_t QVRecvBook::memorySize() const {
    return 20u * static_cast<uint64_t>(capacity_);
}
