#include "QVFrontmostApp.h"

#include "XRGlobal.h"

#include <CorvexFoundation/QVFormat.h>
#include <Platform/Workspace/ApplicationVersions.h>

namespace {

constexpr const char* kRunningApplication = "runningApplication";

using Application = Platform::Workspace::Application;

std::optional<std::string> nonEmpty(const std::optional<Application>& app, std::string Application::*field) {
    if (!app || ((*app).*field).empty()) return std::nullopt;
    return (*app).*field;
}

}  // namespace

std::shared_ptr<QVFrontmostApp> QVFrontmostApp::sharedFrontmostApp() {
    static const std::shared_ptr<QVFrontmostApp>& shared = *new std::shared_ptr<QVFrontmostApp>(make());
    return shared;
}

QVFrontmostApp::QVFrontmostApp(Passkey) {
    defineKey(kRunningApplication, [this] { return Platform::BoxedValue(nonEmpty(current(), &Application::path)); });
    defineKey("localizedName", [this] { return Platform::BoxedValue(localizedName()); });
    defineKey("bundleIdentifier", [this] { return Platform::BoxedValue(bundleIdentifier()); });
    defineKey("bundleVersion", [this] { return Platform::BoxedValue(bundleVersion()); });
    defineKey("path", [this] { return Platform::BoxedValue(path()); });
    defineKey("pid", [this] { return Platform::BoxedValue(int(pid())); });
    for (const char* key : {"localizedName", "bundleVersion", "bundleIdentifier", "path", "pid"}) {
        setKeysAffectingKey(key, {kRunningApplication});
    }
}

std::shared_ptr<QVFrontmostApp> QVFrontmostApp::make() {
    auto app = std::make_shared<QVFrontmostApp>(Passkey{});
    std::weak_ptr<QVFrontmostApp> weak = app;
    app->activation_ = Platform::Workspace::notificationCenter().addObserver(
        Platform::Workspace::kWorkspaceDidActivateApplicationNotification, nullptr,
        [weak](const Platform::Notification& notification) {
            const auto* application = std::any_cast<Platform::Workspace::Application>(&notification.userInfo);
            if (auto self = weak.lock(); self && application) self->applicationDidActivate(*application);
        });
    app->versionAnswer_ = Platform::Workspace::notificationCenter().addObserver(
        Platform::Workspace::kApplicationVersionDidChangeNotification, nullptr,
        [weak](const Platform::Notification& notification) {
            const auto* path = std::any_cast<std::string>(&notification.userInfo);
            if (auto self = weak.lock(); self && path) self->versionDidChange(*path);
        });
    app->changeValueForKey(kRunningApplication, [&] {
        app->recalculate();
        app->publish();
    });
    return app;
}

QVFrontmostApp::~QVFrontmostApp() = default;

// The first running application that reports itself active; none keeps what was known.
void QVFrontmostApp::recalculate() {
    for (const auto& application : Platform::Workspace::applicationsBackend()->runningApplications()) {
        if (!application.active) continue;
        std::lock_guard guard(lock_);
        activeApp_ = application;
        return;
    }
}

void QVFrontmostApp::applicationDidActivate(const Platform::Workspace::Application& application) {
    // The application already known (found by an earlier ask, before its notice came): no change.
    if (const auto known = current(); known && known->processIdentifier == application.processIdentifier &&
                                      known->path == application.path &&
                                      known->bundleIdentifier == application.bundleIdentifier) {
        return;
    }
    changeValueForKey(kRunningApplication, [&] {
        {
            std::lock_guard guard(lock_);
            activeApp_ = application;
        }
        publish();
    });
}

// A version read for the frontmost application came in (found or not): published, and told to
// the observers of "bundleVersion" (the other keys keep their values).
void QVFrontmostApp::versionDidChange(const std::string& path) {
    const auto active = current();
    if (!active || active->isBareExecutable() || active->path != path) return;
    changeValueForKey("bundleVersion", [&] {
        XRGlobal::globalSystem()->workspace()->frontmostApp()->bundleVersion()->setValue(versionOf(active));
    });
}

std::optional<Application> QVFrontmostApp::current() {
    std::lock_guard guard(lock_);
    return activeApp_;
}

// Writes what is known now; never recalculates (a missing application publishes nil and 0) and
// never waits for a version: one still being read is published when it comes.
void QVFrontmostApp::publish() {
    const auto active = current();
    const auto app = XRGlobal::globalSystem()->workspace()->frontmostApp();
    app->localizedName()->setValue(nonEmpty(active, &Application::localizedName));
    app->bundleIdentifier()->setValue(nonEmpty(active, &Application::bundleIdentifier));
    app->bundleVersion()->setValue(versionOf(active));
    app->path()->setValue(nonEmpty(active, &Application::path));
    app->pid()->setValue(int64_t(active ? active->processIdentifier : 0));
}

std::optional<Platform::Workspace::Application> QVFrontmostApp::runningApplication() {
    if (auto active = current()) return active;
    // Nothing known yet: look again, and announce and publish only when something was found, so
    // that observers asking from their notice (or while nothing is in front) never loop.
    recalculate();
    auto found = current();
    if (found) changeValueForKey(kRunningApplication, [&] { publish(); });
    return found;
}

std::optional<std::string> QVFrontmostApp::localizedName() {
    return nonEmpty(runningApplication(), &Platform::Workspace::Application::localizedName);
}

std::optional<std::string> QVFrontmostApp::bundleIdentifier() {
    return nonEmpty(runningApplication(), &Platform::Workspace::Application::bundleIdentifier);
}

std::optional<std::string> QVFrontmostApp::path() {
    return nonEmpty(runningApplication(), &Platform::Workspace::Application::path);
}

int32_t QVFrontmostApp::pid() {
    const auto app = runningApplication();
    return app ? int32_t(app->processIdentifier) : 0;
}

std::optional<std::string> QVFrontmostApp::bundleVersion() {
    return versionOf(runningApplication());
}

std::optional<std::string> QVFrontmostApp::versionOf(const std::optional<Application>& app) {
    if (!app || app->isBareExecutable() || app->path.empty()) return std::nullopt;
    return Platform::Workspace::applicationVersion(app->path);
}

bool QVFrontmostApp::isPhotoshop() {
    return bundleIdentifier() == std::optional<std::string>("com.adobe.Photoshop");
}

bool QVFrontmostApp::isClipStudio() {
    return bundleIdentifier() == std::optional<std::string>("jp.co.celsys.CLIPSTUDIOPAINT");
}

std::string QVFrontmostApp::description() {
    return QVStringWithFormat("<%@:%p %@ v%@ %@>", "QVFrontmostApp", static_cast<const void*>(this),
                              localizedName().value_or("(null)"), bundleVersion().value_or("(null)"),
                              bundleIdentifier().value_or("(null)"));
}
