#include "PowerSupply.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>

namespace Platform::Power {

namespace {

std::mutex& rootLock() {
    static std::mutex lock;
    return lock;
}

std::filesystem::path& rootOverride() {
    static std::filesystem::path root;
    return root;
}

// The attribute's text without its trailing line end; none when it holds anything but printable
// ASCII (kernel attributes are plain words and numbers).
std::optional<std::string> attributeText(std::optional<std::string> bytes) {
    if (!bytes) return std::nullopt;
    std::string text = std::move(*bytes);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty() || text.size() > kMaxAttributeBytes) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) return std::nullopt;
    return text;
}

std::optional<int64_t> integer(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    int64_t value = 0;
    const char* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(kMaxAttributeBytes + 1, '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    if (in.bad()) return std::nullopt;
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

}  // namespace

PowerSupply parsePowerSupply(std::string name,
                             const std::function<std::optional<std::string>(std::string_view file)>& readFile) {
    PowerSupply supply;
    supply.name = std::move(name);
    supply.type = attributeText(readFile("type")).value_or("");
    supply.scope = attributeText(readFile("scope")).value_or("");
    supply.status = attributeText(readFile("status")).value_or("");
    if (const auto online = integer(attributeText(readFile("online")))) {
        if (*online == 0 || *online == 1) supply.online = *online == 1;
    }
    if (const auto capacity = integer(attributeText(readFile("capacity")))) {
        if (*capacity >= 0 && *capacity <= 100) supply.capacity = int32_t(*capacity);
    }
    return supply;
}

std::vector<PowerSupply> readPowerSupplies(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> folders;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        // Entries of the class folder are links to the devices' folders.
        std::error_code typeError;
        if (!std::filesystem::is_directory(it->path(), typeError)) continue;
        folders.push_back(it->path());
        if (folders.size() >= kMaxPowerSupplies) break;
    }
    std::sort(folders.begin(), folders.end());
    std::vector<PowerSupply> supplies;
    for (const auto& folder : folders) {
        supplies.push_back(parsePowerSupply(folder.filename().string(), [&](std::string_view file) {
            return readSmallFile(folder / file);
        }));
    }
    return supplies;
}

bool isInternalBattery(const PowerSupply& supply) {
    return supply.type == "Battery" && supply.scope != "Device";
}

PowerState powerStateFromSupplies(const std::vector<PowerSupply>& supplies) {
    PowerState state;
    bool externalOnline = false;
    bool listsExternal = false;
    bool batteryNotDraining = false;
    for (const auto& supply : supplies) {
        if (supply.type == "Mains" || supply.type == "USB") {
            listsExternal = true;
            if (supply.online.value_or(false)) externalOnline = true;
        } else if (isInternalBattery(supply)) {
            state.hasInternalBattery = true;
            if (supply.capacity) state.currentCapacity = *supply.capacity;
            if (supply.status == "Charging" || supply.status == "Full" || supply.status == "Not charging")
                batteryNotDraining = true;
        }
    }
    state.onACPower = state.hasInternalBattery && (listsExternal ? externalOnline : batteryNotDraining);
    return state;
}

std::filesystem::path powerSupplyRoot() {
    {
        std::lock_guard lock(rootLock());
        if (!rootOverride().empty()) return rootOverride();
    }
    if (const char* env = std::getenv("QV_POWER_SUPPLY_ROOT"); env && *env) return env;
    return "/sys/class/power_supply";
}

void setPowerSupplyRootForTesting(const std::filesystem::path& root) {
    std::lock_guard lock(rootLock());
    rootOverride() = root;
}

}  // namespace Platform::Power
