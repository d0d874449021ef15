#pragma once
// A weak delegate reference that any thread may set and read.
#include <memory>
#include <mutex>

template <class T>
class QVWeakDelegate {
public:
    std::shared_ptr<T> get() const {
        std::lock_guard<std::mutex> guard(lock_);
        return delegate_.lock();
    }
    void set(std::weak_ptr<T> delegate) {
        std::lock_guard<std::mutex> guard(lock_);
        delegate_ = std::move(delegate);
    }

private:
    mutable std::mutex lock_;
    std::weak_ptr<T> delegate_;
};
