#pragma once
// The machine's power supplies as the kernel lists them under /sys/class/power_supply: one folder
// per supply holding small text files ("type", "scope", "online", "status", "capacity"). The
// folder's contents are outside input: each file is read up to a small bound and parsed strictly;
// anything malformed counts as absent. Plain functions, callable from any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Power {

struct PowerSupply {
    std::string name;                 // the folder's name
    std::string type;                 // "Battery", "Mains", "USB", "UPS"… (empty: unknown)
    std::string scope;                // "System", "Device" or empty
    std::optional<bool> online;       // "online": 0 or 1
    std::string status;               // "Charging", "Discharging", "Full", "Not charging"…
    std::optional<int32_t> capacity;  // "capacity": percent, 0 to 100
};

// The Mac-style facts the battery publisher needs, from one snapshot of the supplies.
struct PowerState {
    bool hasInternalBattery = false;  // a battery that powers the system (not a device's)
    bool onACPower = false;           // an internal battery exists and the system runs on external power
    int32_t currentCapacity = 0;      // the last internal battery's capacity; 0 when none reports one
};

// Bytes read from one attribute file at the most; real ones are a few bytes long.
inline constexpr size_t kMaxAttributeBytes = 64;
// Supplies looked at at the most; a machine has a handful.
inline constexpr size_t kMaxPowerSupplies = 64;

// One supply from its folder's files; readFile(name) gives a file's bytes or none.
PowerSupply parsePowerSupply(std::string name,
                             const std::function<std::optional<std::string>(std::string_view file)>& readFile);
// Every supply under root, sorted by name; an unreadable root gives none.
std::vector<PowerSupply> readPowerSupplies(const std::filesystem::path& root);
PowerState powerStateFromSupplies(const std::vector<PowerSupply>& supplies);
bool isInternalBattery(const PowerSupply& supply);

// $QV_POWER_SUPPLY_ROOT when set, else /sys/class/power_supply; setPowerSupplyRootForTesting
// overrides both (an empty path restores them).
std::filesystem::path powerSupplyRoot();
void setPowerSupplyRootForTesting(const std::filesystem::path& root);

}  // namespace Platform::Power
