#pragma once
// The desktop's frontmost application, followed through the workspace's activation notices and
// published into global.workspace.frontmostApp. Observable key "runningApplication"; the keys
// "localizedName", "bundleVersion", "bundleIdentifier", "path" and "pid" depend on it.
//
// One per process (sharedFrontmostApp), made on first use; tests make their own with make().
// Notices and publishing run on the main thread; the getters may be called from any thread
// (the active application is kept under a lock). Versions are read off the main thread by the
// workspace's version cache: until one is known "bundleVersion" is nil, and its arrival is
// published and told to the observers of "bundleVersion".
#include <Platform/Base/KeyValueObserving.h>
#include <Platform/Base/NotificationCenter.h>
#include <Platform/Workspace/Applications.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QVFrontmostApp : public Platform::KeyValueObservable {
public:
    static std::shared_ptr<QVFrontmostApp> sharedFrontmostApp();
    // A new instance observing the workspace; recalculates and publishes at once. Main thread.
    static std::shared_ptr<QVFrontmostApp> make();
    ~QVFrontmostApp() override;

    // The frontmost application; when none is known yet, recalculates and publishes first.
    std::optional<Platform::Workspace::Application> runningApplication();
    std::optional<std::string> localizedName();
    std::optional<std::string> bundleIdentifier();
    std::optional<std::string> path();
    int32_t pid();
    // The installed version of the application's entry when known (a bare executable has none);
    // never waits: an unknown one is read in the background.
    std::optional<std::string> bundleVersion();
    bool isPhotoshop();
    bool isClipStudio();
    // "<QVFrontmostApp:%p name vversion identifier>".
    std::string description();

private:
    struct Passkey {};

public:
    explicit QVFrontmostApp(Passkey);

private:
    std::optional<Platform::Workspace::Application> current();
    std::optional<std::string> versionOf(const std::optional<Platform::Workspace::Application>& app);
    void recalculate();
    void publish();
    void applicationDidActivate(const Platform::Workspace::Application& application);
    void versionDidChange(const std::string& path);

    std::mutex lock_;
    std::optional<Platform::Workspace::Application> activeApp_;
    std::unique_ptr<Platform::NotificationObservation> activation_;
    std::unique_ptr<Platform::NotificationObservation> versionAnswer_;
};
