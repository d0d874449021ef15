#include "QVDockMac.h"

#include <RuntimeSystem_v2/XRGlobal.h>

#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVPeerLogText.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Thread.h>
#include <Platform/Workspace/ApplicationVersions.h>

#include <algorithm>

namespace {

using Platform::Workspace::Application;

// Infos by entry path, for the life of the process (main thread only).
std::map<std::string, QVDockMacAppInfo>& infoTable() {
    static auto& table = *new std::map<std::string, QVDockMacAppInfo>;
    return table;
}

QVDockMacAppInfo buildInfo(const std::string& path) {
    QVDockMacAppInfo info;
    const auto backend = Platform::Workspace::applicationsBackend();
    const auto app = backend->applicationAtPath(path);
    if (!app) return info;
    if (!app->bundleIdentifier.empty()) info.bundleIdentifier = app->bundleIdentifier;
    info.bundlePath = app->path.empty() ? path : app->path;
    if (!app->localizedName.empty()) info.localizedName = app->localizedName;
    info.background = app->background;
    return info;
}

}  // namespace

std::optional<QVDockMacAppInfo> QVDockMacAppInfoForPath(const std::string& path) {
    if (path.empty()) return std::nullopt;
    auto& table = infoTable();
    auto it = table.find(path);
    if (it == table.end()) it = table.emplace(path, buildInfo(path)).first;
    QVDockMacAppInfo& info = it->second;
    if (info.isEmpty()) return info;
    // Read in the background: an unknown version is nil now and refreshes the list when it comes.
    info.bundleVersion = Platform::Workspace::applicationVersion(path);
    if (!info.bundleIdentifier) {
        QVLogError("no appBundleID for %@", path);
        return std::nullopt;
    }
    info.pid.reset();
    for (const auto& running : Platform::Workspace::applicationsBackend()->runningApplications()) {
        if (running.bundleIdentifier == *info.bundleIdentifier) {
            info.pid = running.processIdentifier;
            break;
        }
    }
    return info;
}

std::vector<std::string> QVDockMacAppPaths() {
    const auto backend = Platform::Workspace::applicationsBackend();
    std::vector<std::string> paths;
    if (auto fileManager = backend->fileManagerPath()) paths.push_back(*fileManager);
    for (const auto& pinned : backend->pinnedApplicationPaths()) {
        if (auto info = QVDockMacAppInfoForPath(pinned); info && info->bundlePath) paths.push_back(*info->bundlePath);
    }
    for (const auto& running : backend->runningApplications()) {
        if (running.isBareExecutable() || !running.path.ends_with(".desktop")) continue;
        const auto info = QVDockMacAppInfoForPath(running.path);
        if (!info || info->background || !info->bundlePath) continue;
        if (std::find(paths.begin(), paths.end(), *info->bundlePath) == paths.end()) paths.push_back(*info->bundlePath);
    }
    return paths;
}

std::shared_ptr<QVDockMac> QVDockMac::sharedDockMac() {
    static const std::shared_ptr<QVDockMac>& shared =
        *new std::shared_ptr<QVDockMac>(make(XRGlobal::globalSystem()->workspace()->dockMac()));
    return shared;
}

std::shared_ptr<QVDockMac> QVDockMac::make(std::shared_ptr<XRDockMacSystem> system) {
    auto dock = std::make_shared<QVDockMac>(Passkey{}, std::move(system));
    if (dock->system_) dock->system_->launchAppRequest()->addObserver(dock);
    return dock;
}

QVDockMac::QVDockMac(Passkey, std::shared_ptr<XRDockMacSystem> system) : system_(std::move(system)) {}

void QVDockMac::startSyncing() {
    QVLogAssertText(Platform::isMainThread(), "[NSThread isMainThread]", "expected on mainThread");
    if (started_) {
        QVLogAssertText(false, "!_started", "already started");
        return;
    }
    auto& center = Platform::Workspace::notificationCenter();
    std::weak_ptr<QVDockMac> weak = shared_from_this();
    for (const char* name : {Platform::Workspace::kWorkspaceDidLaunchApplicationNotification,
                             Platform::Workspace::kWorkspaceDidTerminateApplicationNotification}) {
        observations_.push_back(center.addObserver(name, nullptr, [weak](const Platform::Notification&) {
            if (auto self = weak.lock()) self->refresh();
        }));
    }
    observations_.push_back(center.addObserver(
        Platform::Workspace::kApplicationVersionDidChangeNotification, nullptr, [weak](const Platform::Notification& n) {
            const auto* path = std::any_cast<std::string>(&n.userInfo);
            if (auto self = weak.lock(); self && path) self->versionDidChange(*path);
        }));
    started_ = true;
    refresh();
}

void QVDockMac::stopSyncing() {
    QVLogAssertText(Platform::isMainThread(), "[NSThread isMainThread]", "expected on mainThread");
    if (!started_) return;
    observations_.clear();
    started_ = false;
}

std::vector<QVDockMacAppInfo> QVDockMac::appsInfo() {
    std::vector<QVDockMacAppInfo> infos;
    for (const auto& path : QVDockMacAppPaths()) {
        if (auto info = QVDockMacAppInfoForPath(path)) infos.push_back(std::move(*info));
    }
    return infos;
}

// A version came in for a listed entry: one refresh for all that arrive together.
void QVDockMac::versionDidChange(const std::string& path) {
    if (refreshPending_ || !system_ || !Platform::Workspace::applicationVersion(path)) return;
    bool listed = false;
    for (const auto& element : system_->apps()->value().value_or(QVArrayProperty::Objects{})) {
        const auto app = std::dynamic_pointer_cast<XRRuntimeApp>(element);
        if (app && app->path()->value() == path) listed = true;
    }
    if (!listed) return;
    refreshPending_ = true;
    Platform::RunLoop::main().post([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        self->refreshPending_ = false;
        if (self->started_) self->refresh();
    });
}

void QVDockMac::refresh() {
    if (!system_) return;
    const auto infos = appsInfo();
    QVArrayProperty::Objects apps;
    for (size_t i = 0; i < infos.size(); ++i) {
        auto app = QVRuntimeSystem::initWithIdentifier<XRRuntimeApp>(std::to_string(i));
        const auto& info = infos[i];
        app->localizedName()->setValue(info.localizedName);
        app->path()->setValue(info.bundlePath);
        app->pid()->setValue(info.pid.value_or(0));
        app->bundleVersion()->setValue(info.bundleVersion);
        app->bundleIdentifier()->setValue(info.bundleIdentifier);
        apps.push_back(app);
    }
    system_->apps()->setValue(apps);
    QVLogInfo("allApps.count: %d", int(apps.size()));
}

void QVDockMac::runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object) {
    if (!system_ || !object) return;
    const auto request = system_->launchAppRequest();
    const auto plist = object->plistValue();
    requestLog_.logInfo("property.plistValue: %@", QVPeerLogValue(plist ? &*plist : nullptr));
    const int64_t requestID = request->requestID()->value();
    if (requestID <= currentRequestID_) return;
    const auto path = request->path()->value();
    if (!path) return;
    // Record first: clearing the path below comes back here at once.
    currentRequestID_ = requestID;
    bool listed = false;
    if (const auto apps = system_->apps()->value()) {
        for (const auto& element : *apps) {
            const auto app = std::dynamic_pointer_cast<XRRuntimeApp>(element);
            if (app && app->path()->value() == path) listed = true;
        }
    }
    if (listed) {
        launchPath(*path);
    } else {
        requestLog_.logError("Launch refused, not in the Dock: %@", QVPeerLogText(*path));
    }
    request->path()->setValue(std::nullopt);
}

void QVDockMac::launchPath(const std::string& path) {
    // The tablet decides how often this runs: the lines are throttled like the request's.
    requestLog_.logInfo("Launch: %@", QVPeerLogText(path));
    QVError error;
    if (!Platform::Workspace::applicationsBackend()->launchApplicationAtPath(path, &error)) {
        requestLog_.logError("Launch failed: %@", QVPeerLogText(error.description));
    }
}
