#pragma once
// Work that receive threads hand to a run loop, done there in turns so that no flood holds the
// loop: one turn is posted at a time, and a turn runs the waiting items in order until its budget
// has passed (always at least one item), then posts the next turn behind whatever else waits on
// the loop. Beyond `capacity` waiting items, offer() refuses the item (the caller says what a
// refusal means), addWaiting() holds the calling thread until a turn makes room (queuing the item
// anyway once its patience is spent: nothing given to it is lost), and add() queues regardless.
// Made with make() and kept by a std::shared_ptr (turns hold it weakly). Any thread; items run on
// the loop.
#include <Platform/Base/RunLoop.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

class QVRunLoopTurns : public std::enable_shared_from_this<QVRunLoopTurns> {
    struct Private {};

public:
    static std::shared_ptr<QVRunLoopTurns> make(Platform::RunLoop& loop, size_t capacity, std::chrono::nanoseconds budget) {
        return std::make_shared<QVRunLoopTurns>(Private{}, loop, capacity, budget);
    }
    QVRunLoopTurns(Private, Platform::RunLoop& loop, size_t capacity, std::chrono::nanoseconds budget)
        : loop_(loop), capacity_(capacity), budget_(budget) {}

    // Queues the item; false (nothing queued) when `capacity` items wait already.
    bool offer(std::function<void()> item) {
        std::unique_lock guard(lock_);
        if (items_.size() >= capacity_) return false;
        push(guard, std::move(item));
        return true;
    }
    // Queues the item whatever waits.
    void add(std::function<void()> item) {
        std::unique_lock guard(lock_);
        push(guard, std::move(item));
    }
    // Queues the item once fewer than `capacity` wait, holding the calling thread (never the
    // loop's own) up to `patience` for room; false when it had to queue it without room.
    bool addWaiting(std::function<void()> item, std::chrono::nanoseconds patience) {
        std::unique_lock guard(lock_);
        bool roomy = items_.size() < capacity_;
        if (!roomy && !loop_.isCurrent())
            roomy = room_.wait_for(guard, patience, [&] { return items_.size() < capacity_; });
        push(guard, std::move(item));
        return roomy;
    }
    // Items not yet run.
    size_t waiting() const {
        std::lock_guard guard(lock_);
        return items_.size();
    }

private:
    // With the lock held: queues the item and posts a turn unless one is posted.
    void push(std::unique_lock<std::mutex>& guard, std::function<void()> item) {
        items_.push_back(std::move(item));
        if (std::exchange(posted_, true)) return;
        guard.unlock();
        postTurn();
    }
    void postTurn() {
        loop_.post([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->turn();
        });
    }
    // One item taken from the front, none when none waits (the turn then ends).
    std::function<void()> take() {
        std::lock_guard guard(lock_);
        if (items_.empty()) {
            posted_ = false;
            return nullptr;
        }
        auto item = std::move(items_.front());
        items_.pop_front();
        room_.notify_all();
        return item;
    }
    void turn() {
        const auto end = std::chrono::steady_clock::now() + budget_;
        do {
            auto item = take();
            if (!item) return;
            item();
        } while (std::chrono::steady_clock::now() < end);
        {
            std::lock_guard guard(lock_);
            if (items_.empty()) {
                posted_ = false;
                return;
            }
        }
        postTurn();
    }

    Platform::RunLoop& loop_;
    const size_t capacity_;
    const std::chrono::nanoseconds budget_;
    mutable std::mutex lock_;
    std::condition_variable room_;
    std::deque<std::function<void()>> items_;
    bool posted_ = false;
};
