#pragma once
// A ring of event records numbered by sequence: record n lives in slot n mod capacity, the held
// records are sequenceIndex … sequenceIndex + length − 1, and the slot after them holds the end
// sentinel, so at most capacity − 1 are held. ack() is the number after the last one held.
// Sequence numbers start at 0 with every stream and are plain unsigned 32-bit numbers.
//
// Payloads: events = u32 first sequence number, then the held records and the sentinel;
// ack = u32 ack. The ring is allocated (zero-filled) when the stream is made and never again.
// Thread: see the two subclasses; the lock guards the ring where a subclass shares it.
#include <Event/QVEventStruct.h>

#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVWriteData.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

inline constexpr uint32_t QVEventStreamDefaultCapacity = 1024;
// Largest ring a stream accepts (40 MB).
inline constexpr uint32_t QVEventStreamMaxCapacity = 1u << 20;

class QVEventStream {
public:
    // A stream of class Stream with the given capacity; null (logged) for 0 or more than
    // QVEventStreamMaxCapacity.
    template <class Stream = QVEventStream>
    static std::shared_ptr<Stream> initWithCapacity(uint32_t capacity) {
        if (!validCapacity(capacity)) return nullptr;
        return std::shared_ptr<Stream>(new Stream(capacity));
    }
    static std::shared_ptr<QVEventStream> eventStream() { return initWithCapacity(QVEventStreamDefaultCapacity); }
    // A zero-filled record.
    static QVEventStruct event() { return QVEventStruct{}; }

    virtual ~QVEventStream() = default;
    QVEventStream(const QVEventStream&) = delete;
    QVEventStream& operator=(const QVEventStream&) = delete;

    uint32_t eventIndexForSequenceIndex(uint32_t sequenceIndex) const { return sequenceIndex % capacity_; }
    // The slot of that number, whatever it holds.
    QVEventStruct* eventForSequenceIndex(uint32_t sequenceIndex) { return &events_[eventIndexForSequenceIndex(sequenceIndex)]; }
    const QVEventStruct* eventForSequenceIndex(uint32_t sequenceIndex) const {
        return &events_[eventIndexForSequenceIndex(sequenceIndex)];
    }
    // The record numbered sequenceIndex + index for 0 ≤ index ≤ length (length: the sentinel);
    // null for an empty stream, and null (logged) out of range.
    const QVEventStruct* eventAtIndex(int64_t index) const;

    uint32_t ack() const { return sequenceIndex_ + uint32_t(length_); }
    // 4 bytes holding ack().
    std::shared_ptr<QVWriteData> ackWriteData() const;

    void lock() { lock_.lock(); }
    void unlock() { lock_.unlock(); }
    bool tryLock() { return lock_.try_lock(); }

    int32_t numberOfEvents() const { return length_; }
    int32_t length() const { return length_; }
    uint32_t sequenceIndex() const { return sequenceIndex_; }
    uint32_t capacity() const { return capacity_; }

    // Same length and byte-equal held records (any two kinds of stream).
    bool isEqual(const QVEventStream& other) const;
    // "<%@:%p seq:%d #:%ld>"
    std::string description() const;
    // "eventStream(seq:%d #:%d) : [ " then "(%c)" per test-character record, "(end)" for the
    // sentinel, "(?)" for others, then " ]".
    std::string debugDescription() const;
    virtual const char* className() const { return "QVEventStream"; }

protected:
    explicit QVEventStream(uint32_t capacity);
    static bool validCapacity(uint32_t capacity);
    // Copies the sentinel into the slot after the held records.
    void placeSentinel();
    // Events payload of what is held; call with the ring's state stable.
    std::shared_ptr<QVWriteData> payloadWriteData() const;

    std::unique_ptr<QVEventStruct[]> events_;
    uint32_t capacity_;
    uint32_t sequenceIndex_ = 0;
    int32_t length_ = 0;
    std::mutex lock_;
    // Every line the stream logs may follow from a peer's payload or a burst of input.
    mutable QVLogThrottle log_;
};
