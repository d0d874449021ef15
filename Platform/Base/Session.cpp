#include "Session.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// The display a process was started on, none when its environment cannot be read. Read up to a
// bound: a process of this user may still hold anything there.
std::optional<std::string> displayOfProcess(pid_t pid) {
    constexpr std::size_t kLimit = 1 << 20;
    std::ifstream in(std::filesystem::path("/proc") / std::to_string(pid) / "environ", std::ios::binary);
    if (!in) return std::nullopt;
    constexpr std::string_view kKey = "DISPLAY=";
    std::size_t read = 0;
    for (std::string entry; read < kLimit && std::getline(in, entry, '\0');) {
        read += entry.size() + 1;
        if (std::string_view(entry).substr(0, kKey.size()) == kKey)
            return displayWithoutScreen(std::string_view(entry).substr(kKey.size()));
    }
    return std::string();
}

// A local display's sockets (the abstract one, and through the mount table the file one) are
// reached within a network namespace: the same name in another namespace is another server.
bool sameNetworkNamespace(pid_t pid) {
    struct stat own {}, other {};
    if (::stat("/proc/self/ns/net", &own) != 0) return true;
    const auto path = std::filesystem::path("/proc") / std::to_string(pid) / "ns" / "net";
    if (::stat(path.c_str(), &other) != 0) return false;
    return own.st_dev == other.st_dev && own.st_ino == other.st_ino;
}

}  // namespace

std::string displayWithoutScreen(std::string_view name) {
    const auto colon = name.rfind(':');
    if (colon == std::string_view::npos) return std::string(name);
    std::string_view host = name.substr(0, colon), number = name.substr(colon + 1);
    if (host == "unix") host = {};
    if (const auto dot = number.find('.'); dot != std::string_view::npos) number = number.substr(0, dot);
    return std::string(host) + ":" + std::string(number);
}

bool processIsInThisSession(pid_t pid) {
    if (pid == ::getpid()) return true;
    struct stat info {};
    const auto folder = std::filesystem::path("/proc") / std::to_string(pid);
    if (::stat(folder.c_str(), &info) != 0 || info.st_uid != ::getuid()) return false;
    const char* own = std::getenv("DISPLAY");
    return displayOfProcess(pid) == (own ? displayWithoutScreen(own) : std::string()) && sameNetworkNamespace(pid);
}

}  // namespace Platform
