#pragma once
// ThreadSafeQueue<T>: a double-ended queue behind one mutex. Any thread may call any method.
// The codec keeps the dropped-tile queue of Codec::TileInfo in one; its producer (the loss
// handler) appends while the compressor takes everything at once with clear().

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

template <class T>
class ThreadSafeQueue {
public:
    void enqueue(T item) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.push_back(std::move(item));
    }

    // The front item, or nothing when the queue is empty.
    std::optional<T> dequeue() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_items.empty()) return std::nullopt;
        T item = std::move(m_items.front());
        m_items.pop_front();
        return item;
    }

    // Every item in queue order, leaving the queue empty, in one locked step.
    std::vector<T> clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<T> items(std::make_move_iterator(m_items.begin()), std::make_move_iterator(m_items.end()));
        m_items.clear();
        ++m_clears;
        return items;
    }

    // How many times clear() has run: an item enqueued when this read n is still waiting while
    // it reads n.
    uint64_t clearCount() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_clears;
    }

    size_t size() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.size();
    }

private:
    mutable std::mutex m_mutex;
    std::deque<T> m_items;
    uint64_t m_clears = 0;
};
