#pragma once
// ThreadPool: a fixed set of workers taking tasks first in, first out.
//
// Owned by one object (the compressor's tile and frame pools, the decoder's pool). enqueue may be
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

    uint32_t workerCount() const { return uint32_t(m_workers.size()); }

private:
    bool push(std::function<void()> task);
    void run();

    std::vector<std::thread> m_workers;
    std::queue<std::function<void()>> m_tasks;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
};
