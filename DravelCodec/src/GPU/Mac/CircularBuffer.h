#pragma once
// CircularBuffer: a fixed ring of values with one slot always free, so it holds at most
// capacity - 1 of them. Putting into a full ring drops (and hands back) the oldest value.
// Every member may be called from any thread; the lock is held only for index moves and slot
// copies.
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

template <class T>
class CircularBuffer {
public:
    // A capacity below 2 counts as 2 (one value).
    explicit CircularBuffer(size_t capacity) : elements_(capacity < 2 ? 2 : capacity) {}

    // The oldest value, taken out; a default value when the ring is empty.
    T get() {
        std::lock_guard lock(mutex_);
        if (readIndex_ == writeIndex_) return T{};
        T value = std::move(elements_[readIndex_]);
        elements_[readIndex_] = T{};
        readIndex_ = (readIndex_ + 1) % elements_.size();
        return value;
    }

    // Appends value; when the ring was full its oldest value is taken out and returned.
    std::optional<T> put(T value) {
        std::lock_guard lock(mutex_);
        std::optional<T> dropped;
        const size_t next = (writeIndex_ + 1) % elements_.size();
        if (next == readIndex_) {
            dropped = std::move(elements_[readIndex_]);
            elements_[readIndex_] = T{};
            readIndex_ = (readIndex_ + 1) % elements_.size();
        }
        elements_[writeIndex_] = std::move(value);
        writeIndex_ = next;
        return dropped;
    }

    bool empty() const {
        std::lock_guard lock(mutex_);
        return readIndex_ == writeIndex_;
    }
    size_t count() const {
        std::lock_guard lock(mutex_);
        return (writeIndex_ + elements_.size() - readIndex_) % elements_.size();
    }
    size_t capacity() const { return elements_.size(); }

private:
    std::vector<T> elements_;
    mutable std::mutex mutex_;
    size_t readIndex_ = 0;
    size_t writeIndex_ = 0;
};
