// Bytes as a sequence of operations on a source and a destination stream: appends (payloads kept
// as if in flight), syncs with a kept payload or with raw bytes, consumes and acks. The ring
// invariants are checked after each operation; while only the source's own payloads arrived,
// every event comes out once, in order, with the bytes it was sent with.
#include <Event/QVEventDestinationStream.h>
#include <Event/QVEventSourceStream.h>

#include <CorvexKit/QVReadData.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool empty() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(byte()) << (8 * i);
        return v;
    }
    std::vector<uint8_t> bytes(size_t n) {
        n = std::min(n, size - std::min(at, size));
        std::vector<uint8_t> out(data + at, data + at + n);
        at += n;
        return out;
    }
};

void check(bool condition) {
    if (!condition) std::abort();
}

void checkRing(const QVEventStream& s) {
    check(s.length() >= 0);
    check(uint32_t(s.length()) <= s.capacity() - 1);
    check(s.ack() == s.sequenceIndex() + uint32_t(s.length()));
    check(s.eventForSequenceIndex(s.ack())->header.type == QVEventEndSentinel);
    if (s.length() > 0) {
        check(s.eventAtIndex(0) == s.eventForSequenceIndex(s.sequenceIndex()));
        check(s.eventAtIndex(s.length())->header.type == QVEventEndSentinel);
    }
}

// The record the source sends as number n.
QVEventStruct recordFor(uint32_t n) {
    QVEventStruct e{};
    e.header.sequenceIndex = n;
    e.header.type = uint8_t(1 + n % 50);
    if (e.header.type == QVEventEndSentinel) e.header.type = 2;
    e.payload.value = n * 2654435761u;
    e.info.pen.pressure = float(n % 100) / 100;
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const uint32_t capacity = 2 + in.byte() % 63;
    auto source = QVEventSourceStream::initWithCapacity<QVEventSourceStream>(capacity);
    auto destination = QVEventDestinationStream::initWithCapacity<QVEventDestinationStream>(capacity);
    std::deque<std::vector<uint8_t>> inFlight;
    bool onlyOurs = true;
    uint32_t nextExpected = 0;  // while onlyOurs: the number the next consumed event must carry

    for (int steps = 0; !in.empty() && steps < 4096; ++steps) {
        switch (in.byte() % 5) {
        case 0: {  // append
            const uint32_t count = 1 + in.byte() % 8;
            std::vector<QVEventStruct> events;
            for (uint32_t i = 0; i < count; ++i) events.push_back(recordFor(source->ack() + i));
            auto payload = source->writeDataAddingEventsCount(events.data(), count);
            check(payload != nullptr);
            check(payload->length() == 4 + 40 * (uint64_t(source->length()) + 1));
            inFlight.emplace_back(payload->bytes(), payload->bytes() + payload->length());
            if (inFlight.size() > 8) inFlight.pop_front();
            break;
        }
        case 1: {  // deliver a payload in flight (any order, any number of times)
            if (inFlight.empty()) break;
            const auto& bytes = inFlight[in.byte() % inFlight.size()];
            auto read = QVReadData::readDataWithBytesLength(bytes.data(), bytes.size());
            const uint32_t ackBefore = destination->ack();
            check(destination->syncWithReadData(*read));
            check(destination->ack() >= ackBefore);
            break;
        }
        case 2: {  // raw bytes from the peer
            const uint32_t first = in.u32();
            auto bytes = in.bytes(in.byte());
            std::vector<uint8_t> payload(4);
            std::memcpy(payload.data(), &first, 4);
            payload.insert(payload.end(), bytes.begin(), bytes.end());
            auto read = QVReadData::readDataWithBytesLength(payload.data(), payload.size());
            const uint32_t ackBefore = destination->ack();
            const int32_t lengthBefore = destination->length();
            if (destination->syncWithReadData(*read)) {
                if (destination->ack() != ackBefore) onlyOurs = false;
            } else {
                check(destination->ack() == ackBefore && destination->length() == lengthBefore);
            }
            break;
        }
        case 3: {  // consume
            for (uint32_t n = in.byte() % 16; n > 0; --n) {
                const uint32_t expected = destination->sequenceIndex();
                const QVEventStruct* e = destination->consumeEvent();
                if (!e) break;
                if (onlyOurs) {
                    // A gap restart (events the source gave up at capacity) skips ahead, never back.
                    check(expected >= nextExpected);
                    const QVEventStruct want = recordFor(expected);
                    check(std::memcmp(e, &want, sizeof want) == 0);
                    nextExpected = expected + 1;
                }
            }
            break;
        }
        case 4: {  // ack: the destination's own or a raw number
            const uint32_t a = (in.byte() & 1) ? destination->ack() : in.u32();
            const uint32_t maxAck = source->ack();
            const uint32_t oldIndex = source->sequenceIndex();
            QVEventStruct acked[64];
            uint32_t count = 64;
            const bool ok = source->updateWithAckEventsAckedEventsCount(a, acked, &count);
            check(ok == (a <= maxAck));
            if (ok && a > oldIndex) check(source->sequenceIndex() == a);
            for (uint32_t i = 0; i < count; ++i) {
                const QVEventStruct want = recordFor(oldIndex + i);
                check(std::memcmp(&acked[i], &want, sizeof want) == 0);
            }
            break;
        }
        }
        checkRing(*source);
        checkRing(*destination);
    }
    return 0;
}
