#pragma once
// A fixed number of zero-filled elements from calloc. A large one comes as fresh zero pages that
// are touched only where written, where a vector would write every byte when made: a ring sized
// for the busiest link costs nothing until used. For types whose all-zero bytes are their default
// value (plain records of numbers).
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

template <class T>
class QVZeroedArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    explicit QVZeroedArray(std::size_t count)
        : count_(count), data_(static_cast<T*>(std::calloc(count ? count : 1, sizeof(T)))) {
        if (!data_) throw std::bad_alloc();
    }

    T& operator[](std::size_t index) { return data_.get()[index]; }
    const T& operator[](std::size_t index) const { return data_.get()[index]; }
    std::size_t size() const { return count_; }

private:
    struct Free {
        void operator()(T* pointer) const { std::free(pointer); }
    };
    std::size_t count_;
    std::unique_ptr<T, Free> data_;
};
