#include "JXKext.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/Folders.h>
#include <Platform/Base/Bundle.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Device/JXDeviceCore.h>
#include <Platform/Device/JXDriverProcess.h>
#include <Platform/Device/JXFunctions.h>
#include <Platform/Device/JXKextPolicy.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <unistd.h>

bool JXKextIsValidTeamIdentifier(const std::string& team) { return JXKextPolicyIsValidTeam(team); }

namespace {

// A tool of the system: beside the program, else the first executable of that name on $PATH,
// else the bare name (which then fails to start, with a line).
std::string systemTool(const std::string& name) {
    std::vector<std::filesystem::path> folders;
    if (const auto program = Platform::executablePath(); !program.empty()) folders.push_back(std::filesystem::path(program).parent_path());
    if (const char* path = std::getenv("PATH")) {
        std::stringstream stream(path);
        for (std::string folder; std::getline(stream, folder, ':');)
            if (!folder.empty() && folder.front() == '/') folders.emplace_back(folder);
    }
    for (const auto& folder : folders) {
        const auto candidate = folder / name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return name;
}

}  // namespace

JXKextSettings JXKextSettings::standard() {
    JXKextSettings s;
    const auto data = Platform::userLibraryPath(Platform::LibraryFolder::ApplicationSupport);
    s.installPath = (data / "NexelKit" / "Extensions" / "NexelView.kext").string();
    s.driverResource = (Platform::Bundle::main().resourcePath() / "NexelView.kext").string();
    s.bundleIdentifier = QV_NEXEL_DRIVER_IDENTIFIER;
    s.loadTool = systemTool("jx-kextutil");
    s.unloadTool = systemTool("jx-kextunload");
    s.teamIdentifier = "NX4V7EW2D9";
    s.policyDatabase = JXKextPolicyDatabasePath();
    s.isLoaded = [] { return !JXStateStoreShared()->numbers(JXRecords::DriverMarker).empty(); };
    s.isRunning = [] { return JXKextIsDriverLoaded(); };
    s.endDriver = [] {
        using std::chrono::seconds;
        const auto ended = JXEndDriverProgram(*JXStateStoreShared(), seconds(2), seconds(2));
        if (ended == JXDriverEnd::Killed) QVLogError("The driver program did not stop on SIGTERM and was killed");
        return ended != JXDriverEnd::Failed;
    };
    return s;
}

JXKext& JXKext::sharedInstance() {
    static auto* shared = new JXKext(JXKextSettings::standard(), JXAdminTask::processRunner());
    return *shared;
}

JXKext::JXKext(JXKextSettings settings, JXAdminTaskRunner runner) : settings_(std::move(settings)), runner_(std::move(runner)) {}

void JXKext::performInBackground(std::function<void(JXKext&)> work, std::function<void()> then) {
    std::shared_ptr<Platform::SerialQueue> queue;
    {
        std::lock_guard lock(queueMutex_);
        if (!queue_) queue_ = Platform::SerialQueue::create("JXKext");
        queue = queue_;
    }
    queue->async([this, work = std::move(work), then = std::move(then)] {
        work(*this);
        if (then) Platform::RunLoop::main().post(then);
    });
}

bool JXKext::isKextInstalled() const {
    if (settings_.isInstalled) return settings_.isInstalled();
    std::error_code ec;
    return std::filesystem::exists(settings_.installPath, ec);
}
bool JXKext::isKextLoaded() const { return settings_.isLoaded && settings_.isLoaded(); }
bool JXKext::isDriverRunning() const { return settings_.isRunning && settings_.isRunning(); }

JXAdminTaskResult JXKext::run(const std::string& path, const std::vector<std::string>& arguments, int* exitCode,
                               const char* failure) {
    QVError error;
    auto result = runner_(path, arguments, exitCode, &error);
    if (!result.success) QVLogError("%@%@", failure, error.descriptionText());
    return result;
}

bool JXKext::acquireAdminAuthorization() {
    // Installing per user needs no administrator: a tool that runs is all the rights there are.
    QVLogInfo("The driver installs per user; running a tool proves the rights step");
    int exitCode = 0;
    return run("/bin/ls", {"/"}, &exitCode, "Error acquiring rights: ").success;
}

bool JXKext::installKext() {
    if (isKextInstalled()) {
        QVLogError("Kext already installed, can't install over the top of it");
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(settings_.installPath).parent_path(), ec);
    int exitCode = 0;
    const auto result = run("/bin/cp", {"-r", settings_.driverResource, std::filesystem::path(settings_.installPath).parent_path().string()},
                            &exitCode, "Error installing kext: ");
    if (result.success) QVLogInfo("kext installed");
    return result.success;
}

bool JXKext::uninstallKext() {
    if (!isKextInstalled()) {
        QVLogError("Kext not installed, can't uninstall");
        return true;
    }
    if (isKextLoaded() && !unloadKext()) QVLogError("Kext did not unload. Uninstalling regardless...");
    int exitCode = 0;
    return run("/bin/rm", {"-rf", settings_.installPath}, &exitCode, "Error uninstalling kext: ").success;
}

bool JXKext::endDriverProgram() {
    if (!isKextLoaded()) return true;
    if (!settings_.endDriver || !settings_.endDriver()) {
        QVLogError("The driver program could not be ended");
        return false;
    }
    QVLogInfo("Driver program ended");
    return !isKextLoaded();
}

bool JXKext::loadKext() {
    if (!isKextInstalled()) {
        QVLogError("Kext not installed, can't load");
        return false;
    }
    int exitCode = 0;
    const auto result = run(settings_.loadTool, {settings_.installPath}, &exitCode, "Error loading kext: ");
    kextLoadBlockedBySystem_ = exitCode == 27;
    systemRequiresReboot_ = exitCode == 4;
    return result.success;
}

bool JXKext::unloadKext() {
    if (!isKextInstalled()) {
        QVLogError("Kext not installed, can't unload");
        return false;
    }
    if (!isKextLoaded()) {
        QVLogError("Kext not loaded, can't unload");
        return false;
    }
    int exitCode = 0;
    return run(settings_.unloadTool, {settings_.installPath}, &exitCode, "Error unloading kext: ").success;
}

bool JXKext::hasUserUnblockedKext() {
    if (!JXKextIsValidTeamIdentifier(settings_.teamIdentifier)) {
        QVLogError("The developer team identifier is not ten characters of A-Z and 0-9; not asking the policy");
        return false;
    }
    int exitCode = 0;
    QVError error;
    const auto result = runner_("/usr/bin/sqlite3",
                                {settings_.policyDatabase, "SELECT * FROM kext_policy WHERE team_id = '" + settings_.teamIdentifier + "'"},
                                &exitCode, &error);
    if (!result.success) {
        QVLogError("Error checking if user has unblocked kext: %d - %@", exitCode, error.descriptionText());
        return false;
    }
    std::string output = result.outputString.value_or("");
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    std::vector<std::string> fields;
    std::stringstream stream(output);
    for (std::string field; std::getline(stream, field, '|');) fields.push_back(field);
    return fields.size() >= 3 && fields[0] == settings_.teamIdentifier && fields[1] == settings_.bundleIdentifier &&
           (fields[2] == "1" || fields[2] == "YES" || fields[2] == "true");
}
