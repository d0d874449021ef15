#pragma once
// The desktop's frontmost application vended to the tablet (QVServerWorkspaceStateProtocol:
// appLocalizedName, appVersion, appBundleIdentifier, read live from QVFrontmostApp), with the
// switch and use analytics: "MacApp.Switch" and the once-event "MacApp:<id>" on each change, and
// "MacApp.Use" at a 15 s tick when the same application stayed in front and the pointer moved.
// A version read after the switch is vended and takes the once-event when it comes.
// Main thread only: made at boot (asserted), observes the frontmost application, owns its timer.
#include <StateSystem/QVVendableState.h>

#include <RuntimeSystem_v2/QVFrontmostApp.h>

#include <Platform/Base/Geometry.h>
#include <Platform/Base/Timer.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

class QVServerWorkspaceState : public QVVendableState {
public:
    static constexpr std::chrono::seconds kAppUsageInterval{15};

    // Over the shared QVFrontmostApp.
    QVServerWorkspaceState();
    explicit QVServerWorkspaceState(std::shared_ptr<QVFrontmostApp> frontmostApp);
    ~QVServerWorkspaceState() override;

    std::optional<std::string> appLocalizedName();
    std::optional<std::string> appVersion();
    std::optional<std::string> appBundleIdentifier();

private:
    Platform::Plist::Dictionary analyticsAppAttributes();
    void runningApplicationDidChange();
    void bundleVersionDidChange();
    void trackAppOnce();
    void appUsageTimerCallback();

    std::shared_ptr<QVFrontmostApp> frontmostApp_;
    std::shared_ptr<Platform::Timer> appUsageTimer_;
    std::optional<std::string> prevAppIdentifier_;
    std::optional<Platform::Point> prevMouseLocation_;
    bool appIdentifierMissing_ = false;
    std::optional<std::string> switchedIdentifier_;
    std::optional<std::string> announcedVersion_;
    bool onceTracked_ = false;
    std::unique_ptr<Platform::KeyValueObservation> observation_;
    std::unique_ptr<Platform::KeyValueObservation> versionObservation_;
};
