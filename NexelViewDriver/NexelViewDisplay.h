#pragma once
// The display driver's logic: claims the display device's virtual display by the manufacturer
// code in its EDID (0x69 0x58), and publishes in its "IODisplayAttributes" the HiDPI scaled
// resolution of the EDID's first detailed timing (when byte 10 asks for it) and the display flags
// 6, putting both back whenever another client replaces the attributes.
//
// Owned by the registry through std::shared_ptr. probe, start and free come from one thread at a
// time; setProperty from any thread.
#include "Registry/NXService.h"

#include <array>
#include <optional>
#include <vector>

inline constexpr size_t kNexelViewEDIDLength = 128;
inline constexpr uint32_t kNexelViewIOGFlags = 6;

// The 16-byte HiDPI entry for an EDID base block, or none when it is shorter than 128 bytes.
std::optional<std::array<uint8_t, 16>> NexelViewHiDPIEntry(const std::vector<uint8_t>& edid);
// Whether an EDID base block is the device's display (bytes 8 and 9); false under 128 bytes.
bool NexelViewMatchesEDID(const std::vector<uint8_t>& edid);

class NexelViewDisplay final : public NXDisplay {
public:
    std::shared_ptr<NXService> probe(const std::shared_ptr<NXService>& provider, int32_t* score) override;
    bool start(const std::shared_ptr<NXService>& provider) override;
    bool setProperty(const std::string& key, const Platform::Plist::Value& value) override;
    void free() override;

    // The scale resolutions last published, or none.
    std::optional<Platform::Plist::Array> scaleResolutions() const;

private:
    mutable std::mutex mutex_;
    std::optional<Platform::Plist::Array> scaleResolutions_;
};
