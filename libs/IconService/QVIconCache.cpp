#include <IconService/QVIconCache.h>

QVIconCache::QVIconCache(size_t maxEntries, size_t maxBytes) : maxEntries_(maxEntries), maxBytes_(maxBytes) {}

std::shared_ptr<const std::vector<uint8_t>> QVIconCache::objectForKey(const std::string& key) {
    std::lock_guard guard(lock_);
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
}

void QVIconCache::setObjectForKey(std::shared_ptr<const std::vector<uint8_t>> data, const std::string& key) {
    if (!data || data->size() > maxBytes_) return;
    std::lock_guard guard(lock_);
    if (auto it = index_.find(key); it != index_.end()) {
        bytes_ -= it->second->second->size();
        order_.erase(it->second);
        index_.erase(it);
    }
    bytes_ += data->size();
    order_.emplace_front(key, std::move(data));
    index_[key] = order_.begin();
    while (order_.size() > maxEntries_ || bytes_ > maxBytes_) {
        bytes_ -= order_.back().second->size();
        index_.erase(order_.back().first);
        order_.pop_back();
    }
}

void QVIconCache::removeAllObjects() {
    std::lock_guard guard(lock_);
    order_.clear();
    index_.clear();
    bytes_ = 0;
}

size_t QVIconCache::count() const {
    std::lock_guard guard(lock_);
    return order_.size();
}

size_t QVIconCache::totalBytes() const {
    std::lock_guard guard(lock_);
    return bytes_;
}
