#pragma once
// The Dock mirror of the top edition: keeps global.workspace.dockMac.apps filled with the file
// manager, the desktop's pinned applications and the other running regular applications while a
// tablet is connected, and launches what the tablet asks for through
// global.workspace.dockMac.launchAppRequest. Only an application listed in dockMac.apps is ever
// launched; any other request is logged (throttled) and answered like a served one.
//
// One per process (sharedDockMac); main thread only (start and stop asserted; notices and
// runtime changes arrive there). While started, a package version that comes in for a listed
// entry refreshes the list.
#include <RuntimeSystem_v2/QVRuntimeObjectObserver.h>
#include <RuntimeSystem_v2/XRDockMacSystem.h>

#include <CorvexKit/QVLogThrottle.h>
#include <Platform/Base/NotificationCenter.h>
#include <Platform/Workspace/Applications.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the mirror shows of one application (an empty info: its entry could not be read).
struct QVDockMacAppInfo {
    std::optional<std::string> bundleIdentifier;  // "CFBundleIdentifier": the desktop ID
    std::optional<std::string> bundleVersion;     // "CFBundleShortVersionString": the package version
    std::optional<std::string> bundlePath;        // "BundlePath": the desktop entry
    std::optional<std::string> localizedName;
    bool background = false;
    std::optional<int64_t> pid;  // the first running instance's
    bool isEmpty() const { return !bundleIdentifier && !bundleVersion && !bundlePath && !localizedName && !background; }
    bool operator==(const QVDockMacAppInfo&) const = default;
};

// The info of the entry at path: built once per path and kept, its pid and version brought up to
// date on every call (a version not read yet is nil: it is read in the background, never waited
// for); none for an empty path or an entry without identifier (logged "no appBundleID for %@").
std::optional<QVDockMacAppInfo> QVDockMacAppInfoForPath(const std::string& path);
// The file manager, then the pinned applications in order (duplicates kept), then the running
// regular applications not listed yet, in running order.
std::vector<std::string> QVDockMacAppPaths();

class QVDockMac : public QVRuntimeObjectObserver, public std::enable_shared_from_this<QVDockMac> {
public:
    // Over global.workspace.dockMac; observes its launch request from now on.
    static std::shared_ptr<QVDockMac> sharedDockMac();
    // Over the given system (tests).
    static std::shared_ptr<QVDockMac> make(std::shared_ptr<XRDockMacSystem> system);

    void startSyncing();
    void stopSyncing();
    bool isStarted() const { return started_; }
    // The infos of QVDockMacAppPaths(), absent ones left out.
    static std::vector<QVDockMacAppInfo> appsInfo();

    void runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object) override;

private:
    struct Passkey {};

public:
    QVDockMac(Passkey, std::shared_ptr<XRDockMacSystem> system);

private:
    void refresh();
    void launchPath(const std::string& path);
    void versionDidChange(const std::string& path);

    std::shared_ptr<XRDockMacSystem> system_;
    bool started_ = false;
    bool refreshPending_ = false;
    int64_t currentRequestID_ = 0;
    std::vector<std::unique_ptr<Platform::NotificationObservation>> observations_;
    QVLogThrottle requestLog_;
};
