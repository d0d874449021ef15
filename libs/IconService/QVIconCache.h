#pragma once
// The icon client's memory cache: cache file name → PNG data, least recently used entries
// evicted beyond a count and a byte total. Thread-safe.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QVIconCache {
public:
    explicit QVIconCache(size_t maxEntries = 512, size_t maxBytes = size_t(32) << 20);

    std::shared_ptr<const std::vector<uint8_t>> objectForKey(const std::string& key);
    void setObjectForKey(std::shared_ptr<const std::vector<uint8_t>> data, const std::string& key);
    void removeAllObjects();
    size_t count() const;
    size_t totalBytes() const;

private:
    using Entry = std::pair<std::string, std::shared_ptr<const std::vector<uint8_t>>>;

    const size_t maxEntries_;
    const size_t maxBytes_;
    mutable std::mutex lock_;
    std::list<Entry> order_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
    size_t bytes_ = 0;
};
