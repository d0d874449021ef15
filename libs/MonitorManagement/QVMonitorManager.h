#pragma once
// Lists the desktop's monitors (at most 64) and takes and restores snapshots of their
// brightness, touching only monitors whose brightness changed. Any thread may list or snapshot;
// the delayed restore runs on the main queue.
#include <MonitorManagement/QVMonitor.h>

#include <optional>
#include <unordered_map>
#include <vector>

using QVMonitorBrightnessSnapshot = std::unordered_map<QVMonitor, double>;

inline constexpr size_t QVMonitorManagerMaxDisplays = 64;

class QVMonitorManager {
public:
    static std::optional<std::vector<QVMonitor>> allMonitors();
    static std::optional<QVMonitorBrightnessSnapshot> monitorBrightnessSnapshot();
    static void restoreMonitorBrightnessSnapshot(const QVMonitorBrightnessSnapshot& snapshot);
    static void restoreMonitorBrightnessSnapshotWithDelay(QVMonitorBrightnessSnapshot snapshot, double seconds);
};
