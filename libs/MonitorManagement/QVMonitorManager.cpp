#include "QVMonitorManager.h"

#include "QVMonitorBacklight.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>

std::optional<std::vector<QVMonitor>> QVMonitorManager::allMonitors() {
    const auto backlight = QVMonitorBacklight::shared();
    const auto listed = backlight ? backlight->monitors(QVMonitorManagerMaxDisplays) : std::nullopt;
    if (!listed) {
        QVLogError("CGGetOnlineDisplayList() failed to get display list");
        return std::nullopt;
    }
    std::vector<QVMonitor> monitors;
    for (const auto& m : *listed) monitors.emplace_back(QVDisplayNameFromEDID(m.edid), m.displayID, m.output);
    return monitors;
}

std::optional<QVMonitorBrightnessSnapshot> QVMonitorManager::monitorBrightnessSnapshot() {
    const auto monitors = allMonitors();
    if (!monitors) return std::nullopt;
    QVMonitorBrightnessSnapshot snapshot;
    for (const auto& monitor : *monitors)
        if (const auto value = monitor.currentBrightness()) snapshot.emplace(monitor, *value);
    return snapshot;
}

void QVMonitorManager::restoreMonitorBrightnessSnapshot(const QVMonitorBrightnessSnapshot& snapshot) {
    const auto monitors = allMonitors();
    if (!monitors) return;
    for (const auto& monitor : *monitors) {
        const auto saved = snapshot.find(monitor);
        if (saved == snapshot.end()) continue;
        const auto current = monitor.currentBrightness();
        if (current && *current == saved->second) {
            QVLogInfo("NOT restoring brightness for %@ because it is already set correctly", monitor.description());
            continue;
        }
        QVLogInfo("Restoring brightness level of %@ for %@", saved->second, monitor.description());
        monitor.setBrightness(saved->second);
    }
}

void QVMonitorManager::restoreMonitorBrightnessSnapshotWithDelay(QVMonitorBrightnessSnapshot snapshot, double seconds) {
    Platform::RunLoop::main().postAfter(Platform::secondsDuration(seconds),
                                        [snapshot = std::move(snapshot)] { restoreMonitorBrightnessSnapshot(snapshot); });
}
