#include "JXMemoryStateStore.h"

#include "JXDeviceCore.h"

#include <Platform/Display/Display.h>

#include <algorithm>

using Platform::Display::DisplayDescription;

JXMemoryStateStore::JXMemoryStateStore(std::shared_ptr<Platform::Display::FakeDisplayBackend> displays,
                                       Platform::Size rootSize, Platform::Size maxRootSize)
    : displays_(std::move(displays)), rootSize_(rootSize), maxRootSize_(maxRootSize) {
    if (displays_) displays_->setRootSize(rootSize_);
}

std::vector<uint32_t> JXMemoryStateStore::numbers(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = numbers_.find(key);
    return it == numbers_.end() ? std::vector<uint32_t>() : it->second;
}

bool JXMemoryStateStore::setNumbers(std::string_view key, const std::vector<uint32_t>& values) {
    updateNumbers(key, [&](std::vector<uint32_t>& current) { current = values; });
    return true;
}

std::optional<std::vector<uint32_t>> JXMemoryStateStore::updateNumbers(
    std::string_view key, const std::function<void(std::vector<uint32_t>&)>& change) {
    std::vector<uint32_t> result;
    {
        std::lock_guard lock(mutex_);
        auto it = numbers_.find(key);
        result = it == numbers_.end() ? std::vector<uint32_t>() : it->second;
        change(result);
        if (result.empty()) {
            if (it != numbers_.end()) numbers_.erase(it);
        } else if (it != numbers_.end()) {
            it->second = result;
        } else {
            numbers_.emplace(std::string(key), result);
        }
    }
    changed();
    return result;
}

std::string JXMemoryStateStore::text(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = texts_.find(key);
    return it == texts_.end() ? std::string() : it->second;
}

bool JXMemoryStateStore::setText(std::string_view key, std::string_view text) {
    {
        std::lock_guard lock(mutex_);
        texts_.insert_or_assign(std::string(key), std::string(text));
    }
    changed();
    return true;
}

std::vector<JXMonitor> JXMemoryStateStore::monitors() const {
    std::vector<JXMonitor> result;
    if (!displays_) return result;
    for (const auto& d : displays_->displays()) result.push_back(JXMonitor{d.name, d.frame, d.isMain});
    return result;
}

Platform::Size JXMemoryStateStore::rootSize() const {
    std::lock_guard lock(mutex_);
    return rootSize_;
}

Platform::Size JXMemoryStateStore::maxRootSize() const {
    std::lock_guard lock(mutex_);
    return maxRootSize_;
}

bool JXMemoryStateStore::setRootSize(Platform::Size size) {
    {
        std::lock_guard lock(mutex_);
        if (size.width < 1 || size.height < 1 || size.width > maxRootSize_.width || size.height > maxRootSize_.height) {
            return false;
        }
        rootSize_ = size;
    }
    // The fake clips its displays to the root from its next display set on.
    if (displays_) displays_->setRootSize(size);
    return true;
}

bool JXMemoryStateStore::setMonitor(const std::string& name, Platform::Rect rootRect, const std::vector<uint8_t>& edid,
                                    int scale) {
    if (!displays_) return false;
    auto list = displays_->displays();
    DisplayDescription d;
    d.displayID = Platform::Display::displayIDForMonitorName(name);
    d.name = name;
    d.frame = rootRect;
    d.scale = scale;
    d.edid = edid;
    d.vendorNumber = Platform::Display::vendorNumberFromEDID(edid);
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& o) { return o.name == name; });
    if (it != list.end()) {
        d.isMain = it->isMain;
        *it = std::move(d);
    } else {
        list.push_back(std::move(d));
    }
    displays_->setDisplays(std::move(list));
    return true;
}

bool JXMemoryStateStore::deleteMonitor(const std::string& name) {
    if (!displays_) return false;
    auto list = displays_->displays();
    std::erase_if(list, [&](const auto& o) { return o.name == name; });
    displays_->setDisplays(std::move(list));
    return true;
}

bool JXMemoryStateStore::moveMonitor(const std::string& name, Platform::Point origin) {
    if (!displays_) return false;
    auto list = displays_->displays();
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& o) { return o.name == name; });
    if (it == list.end()) return false;
    it->frame.origin = origin;
    displays_->setDisplays(std::move(list));
    return true;
}

void JXMemoryStateStore::setChangeHandler(std::function<void()> handler) {
    std::lock_guard lock(handlerMutex_);
    handler_ = std::move(handler);
}

void JXMemoryStateStore::changed() {
    std::lock_guard lock(handlerMutex_);
    if (handler_) handler_();
}

std::vector<uint8_t> JXMemoryStateStore::bytes(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = bytes_.find(key);
    return it == bytes_.end() ? std::vector<uint8_t>() : it->second;
}

bool JXMemoryStateStore::setBytes(std::string_view key, const std::vector<uint8_t>& bytes) {
    {
        std::lock_guard lock(mutex_);
        if (bytes.empty()) {
            if (const auto it = bytes_.find(key); it != bytes_.end()) bytes_.erase(it);
        } else {
            bytes_.insert_or_assign(std::string(key),
                                    std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::min(bytes.size(), kJXMaxRecordBytes)));
        }
    }
    changed();
    return true;
}

std::vector<uint8_t> JXMemoryStateStore::monitorEDID(const std::string& name) const {
    if (!displays_) return {};
    for (const auto& d : displays_->displays())
        if (d.name == name) return d.edid;
    return {};
}

std::vector<uint32_t> JXMemoryStateStore::deviceOutputs() const {
    std::lock_guard lock(mutex_);
    std::vector<uint32_t> found;
    for (const auto& [output, edid] : outputEDIDs_)
        if (JXEDIDCarriesDeviceVendor(edid)) found.push_back(output);
    return found;
}

void JXMemoryStateStore::setOutputEDID(uint32_t output, std::vector<uint8_t> edid) {
    {
        std::lock_guard lock(mutex_);
        if (edid.empty()) {
            outputEDIDs_.erase(output);
        } else {
            outputEDIDs_.insert_or_assign(output, std::move(edid));
        }
    }
    changed();
}
