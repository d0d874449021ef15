#include "Folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace Platform {

namespace {

// An environment value usable as a base folder: set, non-empty and absolute.
std::filesystem::path absoluteEnvironmentPath(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return {};
    return value;
}

std::filesystem::path homeFolder() {
    if (auto home = absoluteEnvironmentPath("HOME"); !home.empty()) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found && found->pw_dir && found->pw_dir[0] == '/') return found->pw_dir;
    return {};
}

}  // namespace

std::filesystem::path userLibraryPath(LibraryFolder which) {
    struct Mapping {
        const char* variable;
        const char* homeDefault;
    };
    Mapping mapping{};
    switch (which) {
        case LibraryFolder::Logs: mapping = {"XDG_STATE_HOME", ".local/state"}; break;
        case LibraryFolder::ApplicationSupport: mapping = {"XDG_DATA_HOME", ".local/share"}; break;
        case LibraryFolder::Preferences: mapping = {"XDG_CONFIG_HOME", ".config"}; break;
        case LibraryFolder::Caches: mapping = {"XDG_CACHE_HOME", ".cache"}; break;
    }
    if (!mapping.variable) return {};
    if (auto path = absoluteEnvironmentPath(mapping.variable); !path.empty()) return path;
    std::filesystem::path home = homeFolder();
    if (home.empty()) return {};
    return home / mapping.homeDefault;
}

std::string executablePath() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < buffer.size()) return std::string(buffer.data(), length);
        if (buffer.size() >= (1u << 16)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string processName() {
    const std::string path = executablePath();
    if (path.empty()) return program_invocation_short_name;
    return std::filesystem::path(path).filename().string();
}

}  // namespace Platform
