#pragma once
// CircularBuffer: a fixed ring of values with one slot always free, so it holds at most
// capacity - 1 of them. Putting into a full ring drops (and hands back) the oldest value.
// Every member may be called from any thread; the lock is held only for index moves and slot
// moves, and values let go are destroyed after it is released.
#include <cstddef>
#include <functional>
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
        std::lock_guard lock(lockForStep());
        if (readIndex_ == writeIndex_) return T{};
        return takeOldest();
    }

    // Appends value; when the ring was full its oldest value is taken out and returned.
    std::optional<T> put(T value) {
        std::lock_guard lock(lockForStep());
        std::optional<T> dropped;
        const size_t next = (writeIndex_ + 1) % elements_.size();
        if (next == readIndex_) dropped = takeOldest();
        elements_[writeIndex_] = std::move(value);
        writeIndex_ = next;
        return dropped;
    }

    // Appends value and takes out every older one in the same step, so a reader sees either the
    // values before or this one alone; never a state in which the older ones are gone and value
    // is not there yet, nor one in which value is gone and an older one stays. Returns how many
    // were let go.
    size_t putNewest(T value) {
        std::vector<T> older;  // destroyed after the lock
        std::lock_guard lock(lockForStep());
        older.reserve(countLocked());
        while (readIndex_ != writeIndex_) older.push_back(takeOldest());
        elements_[writeIndex_] = std::move(value);
        writeIndex_ = (writeIndex_ + 1) % elements_.size();
        return older.size();
    }

    // The newest value, taken out with every older one in one step; a default value when the
    // ring is empty.
    T takeNewest() {
        std::vector<T> older;  // destroyed after the lock
        std::lock_guard lock(lockForStep());
        if (readIndex_ == writeIndex_) return T{};
        older.reserve(countLocked() - 1);
        const size_t newest = (writeIndex_ + elements_.size() - 1) % elements_.size();
        while (readIndex_ != newest) older.push_back(takeOldest());
        return takeOldest();
    }

    bool empty() const {
        std::lock_guard lock(lockForStep());
        return readIndex_ == writeIndex_;
    }
    size_t count() const {
        std::lock_guard lock(lockForStep());
        return countLocked();
    }
    size_t capacity() const { return elements_.size(); }

    // For tests: called on the calling thread at the start of every operation above that takes
    // the lock, before taking it, so a test can hold a thread between two of its ring operations.
    // Set before the ring is shared.
    void setStepHook(std::function<void()> hook) { stepHook_ = std::move(hook); }

private:
    std::mutex& lockForStep() const {
        if (stepHook_) stepHook_();
        return mutex_;
    }
    size_t countLocked() const { return (writeIndex_ + elements_.size() - readIndex_) % elements_.size(); }
    // Moves the oldest value out (its slot keeps a default value) and moves the read index on.
    T takeOldest() {
        T value = std::move(elements_[readIndex_]);
        elements_[readIndex_] = T{};
        readIndex_ = (readIndex_ + 1) % elements_.size();
        return value;
    }

    std::vector<T> elements_;
    mutable std::mutex mutex_;
    size_t readIndex_ = 0;
    size_t writeIndex_ = 0;
    std::function<void()> stepHook_;
};
