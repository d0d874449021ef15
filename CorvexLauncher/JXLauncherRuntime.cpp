#include "JXLauncherRuntime.h"

#include <CorvexFoundation/QVFormat.h>
#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/Bundle.h>
#include <Platform/Device/JXConstants.h>
#include <Platform/Device/JXFunctions.h>
#include <Platform/Sound/Sound.h>
#include <Platform/Workspace/RunningApplication.h>

#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

JXLauncherEnvironment JXLauncherEnvironment::standard() {
    JXLauncherEnvironment e;
    e.corvexAppsRunning = [] {
        std::vector<std::string> apps;
        for (const auto& app : JXCorvexAppsRunning(0)) apps.push_back(app.description());
        return apps;
    };
    e.appsWithBundleIdentifier = [](const std::string& identifier) {
        std::vector<std::string> apps;
        for (const auto& app : Platform::Workspace::RunningApplication::runningApplicationsWithBundleIdentifier(identifier))
            apps.push_back(app.executablePath().string() + " (" + std::to_string(app.processIdentifier()) + ")");
        return apps;
    };
    e.launch = JXLauncherSpawnDetached;
    e.playSound = [](const std::string& name) { Platform::Sound::playSoundNamed(name); };
    e.preferences = []() -> JXLauncherPreferences& { return JXLauncherPreferences::defaultPreferences(); };
    return e;
}

std::shared_ptr<JXLauncherRuntime> JXLauncherRuntime::sharedLauncher() {
    static const auto* shared = new std::shared_ptr<JXLauncherRuntime>(runtimeWithEnvironment(JXLauncherEnvironment::standard()));
    return *shared;
}

std::shared_ptr<JXLauncherRuntime> JXLauncherRuntime::runtimeWithEnvironment(JXLauncherEnvironment environment) {
    auto runtime = std::make_shared<JXLauncherRuntime>(std::move(environment));
    JXManagerRemote::sharedRemote().addObserver(runtime);
    return runtime;
}

void JXLauncherRuntime::nexelManagerDeviceDidPlug(JXManager&, const std::shared_ptr<JXDeviceProxy>& device) {
    QVLogInfo("%@", device ? device->description() : std::string("(null)"));
    auto& preferences = environment_.preferences();
    if (preferences.serviceDisabled()) {
        QVLogInfo("Launcher service is disabled by choice. Will do nothing");
        return;
    }
    const bool soundsDisabled = preferences.soundEffectsDisabled();
    launch();
    if (!soundsDisabled) environment_.playSound("Blow");
}

void JXLauncherRuntime::launch() {
    const auto running = environment_.corvexAppsRunning();
    if (!running.empty()) {
        std::string list;
        for (const auto& app : running) list += (list.empty() ? "" : ", ") + app;
        QVLogInfo("Nothing to launch, Corvex app is already running: %@", list);
        return;
    }
    auto& preferences = environment_.preferences();
    const std::string path = preferences.launchPath();
    QVLogInfo("LaunchPath: %@", path);
    if (path == JXLauncherNoLaunchPath) {
        QVLogInfo("no app to launch");
        return;
    }
    const auto identifier = preferences.launchBundleIdentifier();
    if (!identifier) {
        QVLogError("appIdentifier is nil");
        return;
    }
    const auto same = environment_.appsWithBundleIdentifier(*identifier);
    if (!same.empty()) {
        QVLogInfo("Nexel app already running %@", same.front());
        return;
    }
    environment_.launch(path, {{JXLauncherSourceVariable, "JXLauncherRuntime"},
                               {JXLauncherOptionsVariable, QVStringWithFormat("0x%x", JXLauncherLaunchOptions)}});
}

void JXLauncherRuntime::nexelManagerDeviceDidUnplug(JXManager&, const std::shared_ptr<JXDeviceProxy>& device) {
    QVLogInfo("%@", device ? device->description() : std::string("(null)"));
    auto& preferences = environment_.preferences();
    if (preferences.serviceDisabled()) {
        QVLogInfo("Launcher service is disabled by choice. Will do nothing");
        return;
    }
    if (!preferences.soundEffectsDisabled()) environment_.playSound("Pop");
}

void JXLauncherRuntime::nexelManagerCriticalError(JXManager&, const QVError& error) {
    QVLogInfo("err:%@", error.descriptionText());
}

bool JXLauncherEndOtherCopies() {
    const std::string identifier = Platform::Bundle::main().bundleIdentifier();
    if (identifier.empty()) return false;
    bool found = false;
    for (const auto& app : Platform::Workspace::RunningApplication::runningApplicationsWithBundleIdentifier(identifier)) {
        if (app.processIdentifier() == getpid()) continue;
        found = true;
        app.forceTerminate();
    }
    return found;
}

bool JXLauncherSpawnDetached(const std::string& path, const std::vector<std::pair<std::string, std::string>>& variables) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || access(path.c_str(), X_OK) != 0) {
        QVLogError("Not launching %@: not a regular executable file", path);
        return false;
    }
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : variables) replaced |= entry.rfind(name + "=", 0) == 0;
        if (!replaced) entries.push_back(entry);
    }
    for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int status = posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    if (status != 0) {
        QVLogError("Could not launch %@: %d", path, status);
        return false;
    }
    // Reaped when it ends, so no zombie stays behind.
    std::thread([pid] {
        int ignored = 0;
        while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}
