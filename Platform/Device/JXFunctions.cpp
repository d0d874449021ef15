#include "JXFunctions.h"

#include "JXDeviceCore.h"
#include "JXLauncherPreferences.h"

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/AtomicFile.h>
#include <Platform/Base/Bundle.h>
#include <Platform/Base/Folders.h>
#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Session.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

constexpr const char* kLauncherErrorDomain = "JXLauncher";

// Quotes one Exec argument and applies the string escapes of a desktop entry value.
std::string execArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\') {
            value += "\\\\";
        } else if (c == '%') {
            value += "%%";
        } else {
            value += c;
        }
    }
    return value;
}

// A desktop entry string value: backslashes escaped.
std::string stringValue(const std::string& text) {
    std::string value;
    for (char c : text) value += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return value;
}

bool hasControlCharacter(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool JXKextIsDriverLoaded() {
    const auto values = JXDeviceCore::shared().store()->numbers(JXRecords::Driver);
    return !values.empty() && values[0] != 0;
}

void JXRunLoopSleepFor(double seconds) {
    if (!(seconds > 0)) return;
    Platform::RunLoop::current().runFor(Platform::secondsDuration(seconds));
}

std::string JXLauncherAutostartEntry(const std::filesystem::path& agentPath, const std::string& programPath,
                                     const std::string& bundleIdentifier) {
    if (hasControlCharacter(agentPath.string()) || hasControlCharacter(programPath) ||
        hasControlCharacter(bundleIdentifier)) {
        return {};
    }
    std::string entry = "[Desktop Entry]\n";
    entry += "Type=Application\n";
    entry += "Name=Nexel View Launcher\n";
    entry += "Comment=Starts Nexel View when its display device is plugged in\n";
    entry += "Exec=" + execArgument(agentPath.string()) + "\n";
    // Desktops skip the entry while the agent's program is missing.
    entry += "TryExec=" + stringValue(agentPath.string()) + "\n";
    entry += "NoDisplay=true\n";
    entry += "Terminal=false\n";
    entry += "X-GNOME-Autostart-enabled=true\n";
    entry += "X-NexelKit-LaunchPath=" + stringValue(programPath) + "\n";
    entry += "X-NexelKit-LaunchBundleIdentifier=" + stringValue(bundleIdentifier) + "\n";
    return entry;
}

namespace {

std::filesystem::path launcherEntryPath(const std::filesystem::path& configFolder) {
    return configFolder / "autostart" / (std::string(JXLauncherAgentIdentifier) + ".desktop");
}

// Removes an entry of ours whose agent is gone; another program's entry is left alone.
void removeStaleLauncherEntry(const std::filesystem::path& entryPath, const std::filesystem::path& agentPath) {
    const auto text = readFile(entryPath);
    if (!text || text->find("\nExec=" + execArgument(agentPath.string()) + "\n") == std::string::npos) return;
    std::error_code ec;
    if (std::filesystem::remove(entryPath, ec)) QVLogInfo("Launcher agent entry removed: %@", entryPath);
}

}  // namespace

bool JXLauncherInstall(const std::filesystem::path& programPath, const std::string& bundleIdentifier,
                       const std::filesystem::path& configFolder, QVError* error) {
    if (programPath.empty() || configFolder.empty()) {
        QVSetError(error, kLauncherErrorDomain, 1, "The program's path or the configuration folder is unknown");
        return false;
    }
    const auto agentPath = programPath.parent_path() / JXLauncherAgentProgramName;
    const auto entryPath = launcherEntryPath(configFolder);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(agentPath, ec) || access(agentPath.c_str(), X_OK) != 0) {
        removeStaleLauncherEntry(entryPath, agentPath);
        QVSetError(error, kLauncherErrorDomain, 4, "The launcher agent is missing: " + agentPath.string());
        return false;
    }
    const std::string entry = JXLauncherAutostartEntry(agentPath, programPath.string(), bundleIdentifier);
    if (entry.empty()) {
        QVSetError(error, kLauncherErrorDomain, 2, "The program's path cannot be written into an autostart entry");
        return false;
    }
    if (readFile(entryPath) != entry) {
        std::string why;
        const std::span bytes(reinterpret_cast<const uint8_t*>(entry.data()), entry.size());
        if (!Platform::writeFileAtomically(entryPath, bytes, {.mode = 0644, .createFolders = true}, &why)) {
            QVSetError(error, kLauncherErrorDomain, 3, "Cannot install the launcher agent: " + why);
            return false;
        }
        QVLogInfo("Launcher agent installed at %@", entryPath);
    }
    auto& preferences = JXLauncherPreferences::defaultPreferences();
    if (preferences.launchPath() != programPath.string() || preferences.launchBundleIdentifier() != bundleIdentifier) {
        preferences.setLaunchProgram(programPath.string(), bundleIdentifier);
    }
    return true;
}

bool JXLauncherInstallIfNeeded(QVError* error) {
    std::string identifier = Platform::Bundle::main().bundleIdentifier();
    if (identifier.empty()) identifier = Platform::processName();
    return JXLauncherInstall(Platform::executablePath(), identifier,
                             Platform::userLibraryPath(Platform::LibraryFolder::Preferences), error);
}

bool JXIsNexelAppInApplicationFolder() {
    const std::string entryName = std::string(QVIdentityNexelViewMacBundleID) + ".desktop";
    std::vector<std::filesystem::path> folders;
    if (auto dataHome = Platform::userLibraryPath(Platform::LibraryFolder::ApplicationSupport); !dataHome.empty()) {
        folders.push_back(dataHome);
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string_view rest = dataDirs && *dataDirs ? dataDirs : "/usr/local/share/:/usr/share/";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::filesystem::path folder(std::string(rest.substr(0, colon)));
        // Relative entries are not XDG data folders.
        if (folder.is_absolute()) folders.push_back(folder);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    for (const auto& folder : folders) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(folder / "applications" / entryName, ec)) return true;
    }
    return false;
}

int JXHostNativeIdentity() { return JXLauncherPreferences::defaultPreferences().hostNativeIdentity(); }

std::vector<JXRunningApp> JXCorvexAppsRunning(int) {
    // Process names are cut to 15 bytes by the kernel.
    std::vector<std::string> names;
    for (int identity = QVAppIdentityOstra; identity <= QVAppIdentityNexelProbe; ++identity) {
        names.push_back(QVIdentityAppNameForIdentity(identity).substr(0, 15));
    }
    std::vector<JXRunningApp> running;
    const pid_t self = getpid();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pidText = entry.path().filename().string();
        if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::strtol(pidText.c_str(), nullptr, 10));
        if (pid == self) continue;
        auto comm = readFile(entry.path() / "comm");
        if (!comm) continue;
        if (!comm->empty() && comm->back() == '\n') comm->pop_back();
        // A program that has ended but is not yet reaped (a zombie) keeps its name: it runs no more.
        const auto stat = readFile(entry.path() / "stat");
        const auto close = stat ? stat->rfind(')') : std::string::npos;
        if (close == std::string::npos || close + 2 >= stat->size()) continue;
        const char state = (*stat)[close + 2];
        if (state == 'Z' || state == 'X' || state == 'x') continue;
        // Only this session's programs: another user's, or this user's on another display, are not
        // this session's to wait for.
        const auto name = std::find(names.begin(), names.end(), *comm);
        if (name != names.end() && Platform::processIsInThisSession(pid)) running.push_back(JXRunningApp{pid, *name});
    }
    return running;
}
