#pragma once
// Keys seen so far, for log lines said once per distinct thing (a missing string, font or method)
// rather than at every use: firstTimeFor is true the first time a key is asked about, false
// after. At most capacity keys are remembered; past that a key not remembered counts as new each
// time. Thread-safe.
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

class QVFirstTimeKeys {
public:
    explicit QVFirstTimeKeys(size_t capacity) : capacity_(capacity) {}
    bool firstTimeFor(std::string_view key);

private:
    const size_t capacity_;
    std::mutex lock_;
    std::set<std::string, std::less<>> seen_;
};

// The process's keys, at most QVLogFirstTimeMaxKeys of them. Any thread.
inline constexpr size_t QVLogFirstTimeMaxKeys = 4096;
bool QVLogFirstTimeFor(std::string_view key);
