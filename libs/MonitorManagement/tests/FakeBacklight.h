#pragma once
// Monitors and RandR backlights in memory, for the brightness tests.
#include <MonitorManagement/QVMonitorBacklight.h>

#include <map>
#include <utility>
#include <vector>

// A desktop in memory whose monitor may come back on another output.
struct FakeBacklight : QVMonitorBacklight {
    std::vector<QVBacklightMonitor> list;
    std::map<uint32_t, double> values;
    std::vector<std::pair<uint32_t, double>> sets;
    std::optional<std::vector<QVBacklightMonitor>> monitors(size_t limit) override {
        auto l = list;
        if (l.size() > limit) l.resize(limit);
        return l;
    }
    std::optional<double> brightness(uint32_t output, std::string* reason) override {
        if (!values.count(output)) {
            *reason = "no backlight";
            return std::nullopt;
        }
        return values[output];
    }
    bool setBrightness(uint32_t output, double value, std::string*) override {
        sets.emplace_back(output, value);
        values[output] = value;
        return true;
    }
};
