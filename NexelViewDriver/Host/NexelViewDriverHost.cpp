#include "NexelViewDriverHost.h"

#include "../NexelViewDisplay.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/Thread.h>
#include <Platform/Device/JXConstants.h>
#include <Platform/Device/JXDeviceCore.h>
#include <Platform/Device/JXDriverProcess.h>

#include <algorithm>

using Platform::Plist::Data;
using Platform::Plist::Value;

namespace {

// A monitor's EDID as its display connection's framebuffer.
class StoreFramebuffer final : public NXFramebuffer {
public:
    explicit StoreFramebuffer(std::vector<uint8_t> edid) : edid_(std::move(edid)) {}
    NXReturn getDDCBlock(const NXDisplayConnection&, uint32_t block, uint32_t type, uint32_t, uint8_t* data,
                         uint64_t* length) override {
        if (block != 1 || type != kNXDDCBlockTypeEDID || !data || !length) return kNXReturnNotFound;
        const uint64_t n = std::min<uint64_t>({*length, edid_.size(), kNexelViewEDIDLength});
        std::copy_n(edid_.begin(), n, data);
        *length = n;
        return kNXReturnSuccess;
    }

private:
    const std::vector<uint8_t> edid_;
};

}  // namespace

NexelViewDriverHost::NexelViewDriverHost(std::shared_ptr<JXStateStore> store, uint32_t marker,
                                         std::function<bool(uint32_t)> markerRuns)
    : store_(std::move(store)), marker_(marker), markerRuns_(markerRuns ? std::move(markerRuns) : JXDriverMarkerRuns) {}

NexelViewDriverHost::~NexelViewDriverHost() { stop(); }

std::string NexelViewDriverHost::attributesKey(const std::string& monitor) { return JXRecords::AttributesPrefix + monitor; }

NexelViewDriverHost::Start NexelViewDriverHost::start() {
    if (worker_.joinable()) return Start::Started;
    // Claimed in one step no other client's write can split, so of two drivers starting at once
    // only one runs; a marker whose driver is gone is taken over.
    uint32_t holder = 0;
    const auto claimed = store_->updateNumbers(JXRecords::DriverMarker, [&](std::vector<uint32_t>& marker) {
        if (!marker.empty() && marker[0] != marker_ && markerRuns_(marker[0])) {
            holder = marker[0];
            return;
        }
        marker = {marker_};
    });
    if (!claimed) return Start::Refused;
    if (holder) {
        runningDriver_ = holder;
        return Start::AnotherRuns;
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
        dirty_ = true;
    }
    worker_ = std::thread([this] { work(); });
    observer_ = store_->addChangeObserver([this] {
        std::lock_guard lock(mutex_);
        dirty_ = true;
        wake_.notify_one();
    });
    return Start::Started;
}

void NexelViewDriverHost::stop() {
    if (!worker_.joinable()) return;
    store_->removeChangeObserver(observer_);
    observer_ = 0;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wake_.notify_one();
    }
    worker_.join();
    for (const auto& name : published_) store_->setBytes(attributesKey(name), {});
    published_.clear();
    if (attached_) store_->setNumbers(JXRecords::Driver, {0});
    attached_ = false;
    store_->setNumbers(JXRecords::DriverMarker, {});
}

void NexelViewDriverHost::work() {
    Platform::setCurrentThreadName("NexelViewDriver");
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return dirty_ || stopping_; });
        if (stopping_) return;
        dirty_ = false;
        lock.unlock();
        evaluate();
        lock.lock();
    }
}

void NexelViewDriverHost::evaluate() {
    std::set<std::string> published;
    bool attached = false;
    uint32_t index = 0;
    for (const auto& monitor : store_->monitors()) {
        auto edid = store_->monitorEDID(monitor.name);
        // Never index an EDID shorter than its base block.
        if (edid.size() < kNexelViewEDIDLength) continue;
        const auto connection = std::make_shared<NXDisplayConnection>(std::make_shared<StoreFramebuffer>(edid), index++);
        const auto display = std::make_shared<NexelViewDisplay>();
        int32_t score = 0;
        if (!display->probe(connection, &score)) continue;
        display->NXService::setProperty("IODisplayEDID", Value(Data(edid.begin(), edid.end())));
        if (!display->start(connection)) continue;
        const std::string key = attributesKey(monitor.name);
        const auto stored = store_->bytes(key);
        const auto current = stored.empty() ? std::nullopt : Platform::Plist::readBinary(stored);
        // Another client's attributes keep their keys; the driver's come back.
        if (current) display->setProperty("IODisplayAttributes", *current);
        const auto merged = display->getProperty("IODisplayAttributes");
        if (merged && !(current && *current == *merged)) {
            if (const auto bytes = Platform::Plist::writeBinary(*merged); bytes && store_->setBytes(key, *bytes)) {
                writes_.fetch_add(1);
            }
        }
        published.insert(monitor.name);
        if (monitor.name == JXDeviceDisplayMonitorName) attached = true;
    }
    for (const auto& name : published_)
        if (!published.count(name)) store_->setBytes(attributesKey(name), {});
    published_ = std::move(published);
    if (attached != attached_) {
        store_->setNumbers(JXRecords::Driver, {attached ? 1u : 0u});
        attached_ = attached;
        QVLogInfo(attached ? "NexelView attached to the device's display" : "NexelView detached from the device's display");
    }
    passes_.fetch_add(1);
}
