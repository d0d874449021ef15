#include "QVMonitor.h"

#include "QVMonitorBacklight.h"

#include <CorvexFoundation/QVLog.h>

#include <algorithm>
#include <cmath>

std::string QVMonitor::description() const { return displayName_.value_or("(null)"); }

std::optional<double> QVMonitor::currentBrightness() const {
    const auto backlight = QVMonitorBacklight::shared();
    std::string reason = "no display server";
    const auto value = backlight ? backlight->brightness(servicePort_, &reason) : std::nullopt;
    if (!value) QVLogError("Error reading brightness of monitor %@: %@", description(), reason);
    return value;
}

bool QVMonitor::setBrightness(double brightness) const {
    if (std::isnan(brightness)) {
        QVLogError("Error setting brightness for monitor %@: %@", description(), "not a number");
        return false;
    }
    const auto backlight = QVMonitorBacklight::shared();
    std::string reason = "no display server";
    if (!backlight || !backlight->setBrightness(servicePort_, std::clamp(brightness, 0.0, 1.0), &reason)) {
        QVLogError("Error setting brightness for monitor %@: %@", description(), reason);
        return false;
    }
    return true;
}
