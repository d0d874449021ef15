#pragma once
// ThreadPool: a fixed set of workers taking tasks first in, first out.
//
// Owned by one object (the compressor's tile and frame pools, the capture engine's band pool). enqueue may be
// called from any thread. The destructor stops taking tasks, lets the workers run every task
// already queued, and joins them; it must not run on one of the pool's own workers.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

class ThreadPool {
public:
    // At least one worker; name (cut to 15 bytes) is given to every worker thread when set.
    explicit ThreadPool(uint32_t workers, const std::string& name = {});
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues task and returns the future of its result. Once shutdown has begun the task is not
    // queued and the future is empty (valid() is false): nothing throws across the pool.
    template <class F>
    auto enqueue(F&& task) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto packaged = std::make_shared<std::packaged_task<R()>>(std::forward<F>(task));
        std::future<R> result = packaged->get_future();
        if (!push([packaged] { (*packaged)(); })) return {};
        return result;
    }

    // Queues task(0) ... task(count - 1) under one lock and wakes the workers with one call: a
    // frame's share-out costs one system call, not one per task. The futures are in order; all
    // empty once shutdown has begun.
    template <class F>
    std::vector<std::future<void>> enqueueEach(size_t count, F task) {
        std::vector<std::future<void>> results;
        std::vector<std::function<void()>> tasks;
        results.reserve(count);
        tasks.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            auto packaged = std::make_shared<std::packaged_task<void()>>([task, i] { task(i); });
            results.push_back(packaged->get_future());
            tasks.push_back([packaged] { (*packaged)(); });
        }
        if (!pushAll(tasks)) return std::vector<std::future<void>>(count);
        return results;
    }

    uint32_t workerCount() const { return uint32_t(m_workers.size()); }

private:
    bool push(std::function<void()> task);
    bool pushAll(std::vector<std::function<void()>>& tasks);
    void run();

    std::vector<std::thread> m_workers;
    std::queue<std::function<void()>> m_tasks;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
};
