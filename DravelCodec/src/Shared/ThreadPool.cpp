#include "ThreadPool.h"

#include <pthread.h>

ThreadPool::ThreadPool(uint32_t workers, const std::string& name) {
    if (workers == 0) workers = 1;
    m_workers.reserve(workers);
    for (uint32_t i = 0; i < workers; ++i) {
        m_workers.emplace_back([this] { run(); });
        if (!name.empty()) pthread_setname_np(m_workers.back().native_handle(), name.substr(0, 15).c_str());
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (auto& worker : m_workers) worker.join();
}

bool ThreadPool::push(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop) return false;
        m_tasks.push(std::move(task));
    }
    m_wake.notify_one();
    return true;
}

bool ThreadPool::pushAll(std::vector<std::function<void()>>& tasks) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop) return false;
        for (auto& task : tasks) m_tasks.push(std::move(task));
    }
    if (tasks.size() == 1)
        m_wake.notify_one();
    else if (!tasks.empty())
        m_wake.notify_all();
    return true;
}

void ThreadPool::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
            if (m_tasks.empty()) return;  // stopping and drained
            task = std::move(m_tasks.front());
            m_tasks.pop();
        }
        task();
    }
}
