#pragma once
// One monitor as the brightness utility sees it: its display number, the handle of the output
// that drives it (0 when none) and its product name. Two monitors are equal when their names and
// display numbers are; the handle is not compared (a monitor found again on another output is
// the same monitor). A plain value; currentBrightness and setBrightness ask the back end.
#include <cstdint>
#include <optional>
#include <string>

class QVMonitor {
public:
    QVMonitor(std::optional<std::string> displayName, uint32_t displayID, uint32_t servicePort)
        : displayName_(std::move(displayName)), displayID_(displayID), servicePort_(servicePort) {}

    const std::optional<std::string>& displayName() const { return displayName_; }
    uint32_t displayID() const { return displayID_; }
    uint32_t servicePort() const { return servicePort_; }

    std::optional<double> currentBrightness() const;
    // NaN is refused; other values are clamped to [0, 1].
    bool setBrightness(double brightness) const;

    std::string description() const;
    friend bool operator==(const QVMonitor& a, const QVMonitor& b) {
        return a.displayName_ == b.displayName_ && a.displayID_ == b.displayID_;
    }

private:
    std::optional<std::string> displayName_;
    uint32_t displayID_;
    uint32_t servicePort_;
};

template <>
struct std::hash<QVMonitor> {
    size_t operator()(const QVMonitor& m) const noexcept {
        return std::hash<std::string>()(m.displayName().value_or("")) * 31 + m.displayID() + (m.displayName() ? 1 : 0);
    }
};
