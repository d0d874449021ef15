#pragma once
// The desktop's frontmost application, followed through the workspace's activation notices and
// published into global.workspace.frontmostApp. Observable key "runningApplication"; the keys
// "localizedName", "bundleVersion", "bundleIdentifier", "path" and "pid" depend on it.
//
// One per process (sharedFrontmostApp), made on first use; tests make their own with make().
// Notices and publishing run on the main thread; the getters may be called from any thread
// (the active application and the version cache are kept under a lock).
#include <Platform/Base/KeyValueObserving.h>
#include <Platform/Base/NotificationCenter.h>
#include <Platform/Workspace/Applications.h>

#include <map>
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
    // The installed version of the application's entry, read once per path (a bare executable
    // has none).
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

    std::mutex lock_;
    std::optional<Platform::Workspace::Application> activeApp_;
    std::map<std::string, std::optional<std::string>> bundleVersionCache_;
    std::unique_ptr<Platform::NotificationObservation> activation_;
};
