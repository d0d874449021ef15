#include "QVLinuxBacklight.h"

#include "QVMonitorManager.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace {

constexpr size_t kEdidBlock = 128;
// Raw backlight values fit the login manager's unsigned 32 bits; larger ones are refused.
constexpr unsigned long kMaxRaw = 0x7fffffffUL;

// A small unsigned decimal file of sysfs; none when missing, too long or not a number.
std::optional<uint32_t> readNumber(const std::filesystem::path& path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    char text[24] = {};
    file.read(text, sizeof text - 1);
    const std::string s(text, size_t(file.gcount()));
    const auto end = s.find_last_not_of(" \n");
    if (end == std::string::npos || s.find_first_not_of("0123456789") < end + 1) return std::nullopt;
    errno = 0;
    const unsigned long value = std::strtoul(s.c_str(), nullptr, 10);
    if (errno != 0 || value > kMaxRaw) return std::nullopt;
    return uint32_t(value);
}

std::string readWord(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string word;
    if (file) file >> word;
    return word.size() > 16 ? std::string() : word;
}

int typeRank(const std::string& type) {
    if (type == "firmware") return 0;
    if (type == "platform") return 1;
    if (type == "raw") return 2;
    return 3;
}

std::optional<double> fail(std::string* reason, const std::string& text) {
    if (reason) *reason = text;
    return std::nullopt;
}

}  // namespace

std::shared_ptr<QVLinuxBacklight> QVLinuxBacklight::make(std::shared_ptr<QVMonitorBacklight> randr, std::filesystem::path sysfs,
                                                         std::shared_ptr<QVLogindBrightness> logind,
                                                         std::shared_ptr<QVDDCDisplays> ddc) {
    if (!randr) return nullptr;
    return std::make_shared<QVLinuxBacklight>(std::move(randr), std::move(sysfs), std::move(logind), std::move(ddc));
}

QVLinuxBacklight::QVLinuxBacklight(std::shared_ptr<QVMonitorBacklight> randr, std::filesystem::path sysfs,
                                   std::shared_ptr<QVLogindBrightness> logind, std::shared_ptr<QVDDCDisplays> ddc)
    : randr_(std::move(randr)), sysfs_(std::move(sysfs)), logind_(std::move(logind)), ddc_(std::move(ddc)) {}

bool QVLinuxBacklight::isBuiltInPanel(const std::string& outputName) {
    for (const char* prefix : {"eDP", "LVDS", "DSI"})
        if (outputName.rfind(prefix, 0) == 0) return true;
    return false;
}

std::optional<std::vector<QVBacklightMonitor>> QVLinuxBacklight::monitors(size_t limit) {
    auto list = randr_->monitors(limit);
    if (!list) return list;
    std::lock_guard lock(mutex_);
    known_.clear();
    for (const auto& m : *list)
        if (m.output != 0) known_[m.output] = m;
    return list;
}

std::optional<QVBacklightMonitor> QVLinuxBacklight::monitorForOutput(uint32_t output) {
    {
        std::lock_guard lock(mutex_);
        if (const auto it = known_.find(output); it != known_.end()) return it->second;
    }
    monitors(QVMonitorManagerMaxDisplays);
    std::lock_guard lock(mutex_);
    if (const auto it = known_.find(output); it != known_.end()) return it->second;
    return std::nullopt;
}

std::optional<std::string> QVLinuxBacklight::panelBacklightDevice() const {
    std::error_code ec;
    std::optional<std::pair<int, std::string>> best;
    for (std::filesystem::directory_iterator it(sysfs_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!readNumber(it->path() / "max_brightness").value_or(0)) continue;
        const std::pair<int, std::string> candidate{typeRank(readWord(it->path() / "type")), name};
        if (!best || candidate < *best) best = candidate;
    }
    if (!best) return std::nullopt;
    return best->second;
}

std::optional<QVLinuxBacklight::Sysfs> QVLinuxBacklight::readSysfs(const std::string& device, std::string* reason) const {
    const auto folder = sysfs_ / device;
    const auto max = readNumber(folder / "max_brightness");
    // What the hardware reports, else what was last asked.
    auto value = readNumber(folder / "actual_brightness");
    if (!value) value = readNumber(folder / "brightness");
    if (!max || *max == 0 || !value) {
        fail(reason, "unreadable backlight device " + device);
        return std::nullopt;
    }
    return Sysfs{std::min(*value, *max), *max};
}

std::optional<size_t> QVLinuxBacklight::ddcIndex(const QVBacklightMonitor& monitor) {
    if (!ddc_ || monitor.edid.size() < kEdidBlock) return std::nullopt;
    const auto edids = ddc_->edids();
    for (size_t i = 0; i < edids.size(); ++i)
        if (edids[i].size() >= kEdidBlock && std::equal(edids[i].begin(), edids[i].begin() + kEdidBlock, monitor.edid.begin()))
            return i;
    return std::nullopt;
}

std::optional<double> QVLinuxBacklight::brightness(uint32_t output, std::string* reason) {
    std::string randrReason;
    if (auto value = randr_->brightness(output, &randrReason)) return value;
    const auto monitor = monitorForOutput(output);
    if (!monitor) return fail(reason, randrReason);
    if (isBuiltInPanel(monitor->outputName)) {
        if (const auto device = panelBacklightDevice()) {
            const auto raw = readSysfs(*device, reason);
            if (!raw) return std::nullopt;
            return double(raw->value) / double(raw->max);
        }
        return fail(reason, "no backlight device for " + monitor->outputName);
    }
    if (const auto index = ddcIndex(*monitor)) {
        const auto vcp = ddc_->brightness(*index, reason);
        if (!vcp) return std::nullopt;
        if (vcp->second == 0) return fail(reason, "the monitor declares no brightness range");
        return double(std::min(vcp->first, vcp->second)) / double(vcp->second);
    }
    return fail(reason, randrReason);
}

bool QVLinuxBacklight::setBrightness(uint32_t output, double value, std::string* reason) {
    if (!(value >= 0.0 && value <= 1.0)) {
        if (reason) *reason = "out of range";
        return false;
    }
    std::string randrReason;
    if (randr_->brightness(output, &randrReason)) return randr_->setBrightness(output, value, reason);
    const auto monitor = monitorForOutput(output);
    if (monitor && isBuiltInPanel(monitor->outputName)) {
        const auto device = panelBacklightDevice();
        const auto raw = device ? readSysfs(*device, reason) : std::nullopt;
        if (!raw) {
            if (!device && reason) *reason = "no backlight device for " + monitor->outputName;
            return false;
        }
        if (!logind_) {
            if (reason) *reason = "no login manager to write " + *device;
            return false;
        }
        return logind_->setBrightness("backlight", *device, uint32_t(std::lround(value * double(raw->max))), reason);
    }
    if (const auto index = monitor ? ddcIndex(*monitor) : std::nullopt) {
        const auto vcp = ddc_->brightness(*index, reason);
        if (!vcp) return false;
        return ddc_->setBrightness(*index, uint16_t(std::lround(value * double(vcp->second))), reason);
    }
    if (reason) *reason = randrReason;
    return false;
}
