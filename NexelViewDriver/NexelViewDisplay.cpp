#include "NexelViewDisplay.h"

#include <CorvexFoundation/QVFormat.h>

using Platform::Plist::Array;
using Platform::Plist::Data;
using Platform::Plist::Dictionary;
using Platform::Plist::Value;

namespace {

void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace

std::optional<std::array<uint8_t, 16>> NexelViewHiDPIEntry(const std::vector<uint8_t>& edid) {
    if (edid.size() < kNexelViewEDIDLength) return std::nullopt;
    const uint32_t w = uint32_t(edid[58] >> 4) * 256 + edid[56];
    const uint32_t h = uint32_t(edid[61] >> 4) * 256 + edid[59];
    std::array<uint8_t, 16> entry{};
    put32(entry.data(), w);
    put32(entry.data() + 4, h);
    put32(entry.data() + 8, 0x00000001);
    put32(entry.data() + 12, 0x00800004);
    return entry;
}

bool NexelViewMatchesEDID(const std::vector<uint8_t>& edid) {
    return edid.size() >= kNexelViewEDIDLength && edid[8] == 0x69 && edid[9] == 0x58;
}

std::shared_ptr<NXService> NexelViewDisplay::probe(const std::shared_ptr<NXService>& provider, int32_t* score) {
    auto claimed = NXDisplay::probe(provider, score);
    if (claimed.get() != this) return nullptr;
    const auto connection = getConnection();
    const auto framebuffer = connection ? connection->getFramebuffer() : nullptr;
    if (!framebuffer) return nullptr;
    const uint32_t index = connection->getConnection();
    std::vector<uint8_t> edid(kNexelViewEDIDLength);
    uint64_t length = kNexelViewEDIDLength;
    const NXReturn error = framebuffer->getDDCBlock(*connection, 1, kNXDDCBlockTypeEDID, 0, edid.data(), &length);
    if (error != kNXReturnSuccess) {
        NXLog(QVStringWithFormat("NexelView::probe error reading EDID %u: 0x%x\n", index, uint32_t(error)));
        return nullptr;
    }
    if (length != kNexelViewEDIDLength) {
        NXLog(QVStringWithFormat("NexelView::probe error edid %u length is not 128 bytes long: %llu \n", index,
                                 (unsigned long long)length));
        return nullptr;
    }
    return NexelViewMatchesEDID(edid) ? claimed : nullptr;
}

bool NexelViewDisplay::start(const std::shared_ptr<NXService>& provider) {
    if (!NXDisplay::start(provider)) return false;
    const auto edidValue = getProperty("IODisplayEDID");
    const Data* edid = edidValue ? edidValue->data() : nullptr;
    // Never index an EDID shorter than its base block.
    if (!edid || edid->size() < kNexelViewEDIDLength) return false;
    Dictionary attributes;
    if ((*edid)[10] & 1) {
        const auto entry = *NexelViewHiDPIEntry(*edid);
        Array resolutions{Value(Data(entry.begin(), entry.end()))};
        attributes["scale-resolutions"] = Value(resolutions);
        std::lock_guard lock(mutex_);
        scaleResolutions_ = std::move(resolutions);
    }
    attributes["IOGFlags"] = Value(uint32_t(kNexelViewIOGFlags));
    NXService::setProperty("IODisplayAttributes", Value(std::move(attributes)));
    setName("NexelView");
    return true;
}

bool NexelViewDisplay::setProperty(const std::string& key, const Platform::Plist::Value& value) {
    if (key != "IODisplayAttributes") return NXService::setProperty(key, value);
    Dictionary copy = value.dictionary() ? *value.dictionary() : Dictionary{};
    if (auto resolutions = scaleResolutions()) copy["scale-resolutions"] = Value(std::move(*resolutions));
    copy["IOGFlags"] = Value(uint32_t(kNexelViewIOGFlags));
    return NXService::setProperty(key, Value(std::move(copy)));
}

void NexelViewDisplay::free() {
    std::lock_guard lock(mutex_);
    scaleResolutions_.reset();
}

std::optional<Platform::Plist::Array> NexelViewDisplay::scaleResolutions() const {
    std::lock_guard lock(mutex_);
    return scaleResolutions_;
}
