// A power-supply folder. Input: the files "type", "scope", "online", "status" and "capacity", in
// that order, separated by the part marker; the folder is written to scratch files and read as
// the power state publisher reads the class folder, and the same bytes go through the parser
// directly. Invariants: attributes are printable and bounded, capacity is 0 to 100, and both
// roads give the same supply.
#include <Platform/Power/PowerSupply.h>

#include <QVFuzzSupport.h>

#include <array>
#include <cstdlib>
#include <string>

using namespace Platform::Power;

namespace {

constexpr std::array<const char*, 5> kFiles{"type", "scope", "online", "status", "capacity"};

bool printable(const std::string& s) {
    if (s.size() > kMaxAttributeBytes) return false;
    for (char c : s)
        if (c < 0x20 || c >= 0x7f) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parts = QVFuzzParts(data, size, kFiles.size());
    const auto root = QVFuzzScratch::folder() / "power_supply";
    const auto folder = root / "BAT0";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(folder);
    for (size_t i = 0; i < parts.size(); ++i) QVFuzzScratch::write(folder / kFiles[i], parts[i]);

    const auto supplies = readPowerSupplies(root);
    if (supplies.size() != 1) std::abort();
    const PowerSupply direct = parsePowerSupply("BAT0", [&](std::string_view file) -> std::optional<std::string> {
        for (size_t i = 0; i < parts.size(); ++i)
            if (file == kFiles[i]) return std::string(parts[i].substr(0, kMaxAttributeBytes + 1));
        return std::nullopt;
    });
    for (const PowerSupply* s : {&supplies[0], &direct}) {
        if (!printable(s->type) || !printable(s->scope) || !printable(s->status)) std::abort();
        if (s->capacity && (*s->capacity < 0 || *s->capacity > 100)) std::abort();
    }
    const auto& s = supplies[0];
    if (s.type != direct.type || s.scope != direct.scope || s.online != direct.online || s.status != direct.status ||
        s.capacity != direct.capacity)
        std::abort();
    const auto state = powerStateFromSupplies(supplies);
    if (state.onACPower && !state.hasInternalBattery) std::abort();
    if (state.currentCapacity < 0 || state.currentCapacity > 100) std::abort();
    return 0;
}
