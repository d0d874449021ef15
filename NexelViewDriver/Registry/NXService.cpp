#include "NXService.h"

#include <CorvexFoundation/QVLog.h>

namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& sink() {
    static auto* f = new std::function<void(const std::string&)>();
    return *f;
}

}  // namespace

void NXLog(const std::string& line) {
    std::function<void(const std::string&)> target;
    {
        std::lock_guard lock(sinkMutex());
        target = sink();
    }
    if (target) target(line);
    else QVLogInfo("%@", line);
}

void NXSetLogSink(std::function<void(const std::string&)> f) {
    std::lock_guard lock(sinkMutex());
    sink() = std::move(f);
}

bool NXService::start(const std::shared_ptr<NXService>& provider) {
    provider_ = provider;
    return true;
}

bool NXService::setProperty(const std::string& key, const Platform::Plist::Value& value) {
    std::lock_guard lock(mutex_);
    properties_[key] = value;
    return true;
}

std::optional<Platform::Plist::Value> NXService::getProperty(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto it = properties_.find(key);
    if (it == properties_.end()) return std::nullopt;
    return it->second;
}

Platform::Plist::Dictionary NXService::properties() const {
    std::lock_guard lock(mutex_);
    return properties_;
}

void NXService::setName(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

std::string NXService::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

std::shared_ptr<NXService> NXDisplay::probe(const std::shared_ptr<NXService>& provider, int32_t*) {
    if (!std::dynamic_pointer_cast<NXDisplayConnection>(provider)) return nullptr;
    NXService::start(provider);  // remembers the provider for getConnection
    return shared_from_this();
}

std::shared_ptr<NXDisplayConnection> NXDisplay::getConnection() const {
    return std::dynamic_pointer_cast<NXDisplayConnection>(provider());
}
