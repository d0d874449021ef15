#include "QVFirstTimeKeys.h"

bool QVFirstTimeKeys::firstTimeFor(std::string_view key) {
    std::lock_guard hold(lock_);
    if (seen_.find(key) != seen_.end()) return false;
    if (seen_.size() < capacity_) seen_.emplace(key);
    return true;
}

bool QVLogFirstTimeFor(std::string_view key) {
    // Never destroyed: log calls may come during static destruction.
    static auto& keys = *new QVFirstTimeKeys(QVLogFirstTimeMaxKeys);
    return keys.firstTimeFor(key);
}
