#include "DesktopEntries.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>

extern char** environ;

namespace Platform::Workspace {

namespace {

struct GObjectUnref {
    void operator()(void* object) const {
        if (object) g_object_unref(object);
    }
};
using DesktopInfo = std::unique_ptr<GDesktopAppInfo, GObjectUnref>;

std::string identifierOfDesktopID(std::string id) {
    if (id.ends_with(".desktop")) id.resize(id.size() - 8);
    return id;
}

Application applicationOf(GDesktopAppInfo* info) {
    Application app;
    const char* id = g_app_info_get_id(G_APP_INFO(info));
    const char* file = g_desktop_app_info_get_filename(info);
    const char* name = g_app_info_get_name(G_APP_INFO(info));
    app.bundleIdentifier = identifierOfDesktopID(id ? id : (file ? std::filesystem::path(file).filename().string() : ""));
    app.path = file ? file : "";
    app.localizedName = name ? name : "";
    app.background = g_desktop_app_info_get_nodisplay(info);
    return app;
}

// Desktop IDs are file names: refuse anything that could walk elsewhere.
bool plausibleDesktopID(const std::string& id) {
    return !id.empty() && id.size() < 256 && id.find('/') == std::string::npos && id != "." && id != "..";
}

DesktopInfo infoForID(const std::string& name) {
    if (!plausibleDesktopID(name)) return nullptr;
    return DesktopInfo(g_desktop_app_info_new((name + ".desktop").c_str()));
}

std::string canonical(const std::filesystem::path& path) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(path, ec);
    return ec ? std::string() : resolved.string();
}

// Calls f with each installed desktop entry until it returns true; that entry, or none.
template <class F>
DesktopInfo findInstalled(F&& f) {
    GList* all = g_app_info_get_all();
    DesktopInfo found;
    for (GList* it = all; it; it = it->next) {
        auto* info = G_IS_DESKTOP_APP_INFO(it->data) ? G_DESKTOP_APP_INFO(it->data) : nullptr;
        if (!found && info && f(info)) found.reset(G_DESKTOP_APP_INFO(g_object_ref(info)));
    }
    g_list_free_full(all, g_object_unref);
    return found;
}

bool equalFold(const std::string& a, const char* b) {
    if (!b) return false;
    const std::string_view other(b);
    return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
               return g_ascii_tolower(x) == g_ascii_tolower(y);
           });
}

// Runs program with args (no shell), output bounded; none unless it exits with 0 in time.
std::optional<std::string> runProgram(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    if (spawned == 0) {
        constexpr size_t kMaxOutput = 64 * 1024;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        char buffer[4096];
        while (out.size() <= kMaxOutput) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fds[0], POLLIN, 0};
            const int ready = poll(&p, 1, int(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            out.append(buffer, size_t(n));
        }
    }
    close(fds[0]);
    if (spawned != 0) return std::nullopt;
    // Output ends when the program exits or closes it; give it a moment to exit, then end it.
    int status = 0;
    const auto exitDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    pid_t waited = 0;
    while ((waited = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < exitDeadline) {
        usleep(1000);
    }
    if (waited == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

}  // namespace

std::optional<Application> applicationForWindow(const WindowFacts& facts) {
    DesktopInfo info;
    if (!facts.gtkApplicationID.empty()) info = infoForID(facts.gtkApplicationID);
    for (const std::string* name : {&facts.wmClass, &facts.wmInstance}) {
        if (info || name->empty()) continue;
        info = findInstalled([&](GDesktopAppInfo* candidate) {
            return equalFold(*name, g_desktop_app_info_get_startup_wm_class(candidate));
        });
    }
    for (const std::string* name : {&facts.wmClass, &facts.wmInstance}) {
        if (info || name->empty()) continue;
        info = infoForID(*name);
        if (!info) {
            std::string lower = *name;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return g_ascii_tolower(c); });
            if (lower != *name) info = infoForID(lower);
        }
    }
    const std::string exe = facts.processIdentifier > 0
                                ? canonical("/proc/" + std::to_string(facts.processIdentifier) + "/exe")
                                : std::string();
    if (!info && !exe.empty()) {
        info = findInstalled([&](GDesktopAppInfo* candidate) {
            const char* executable = g_app_info_get_executable(G_APP_INFO(candidate));
            if (!executable || !*executable) return false;
            char* found = g_find_program_in_path(executable);
            const bool same = found && canonical(found) == exe;
            g_free(found);
            return same;
        });
    }
    Application app;
    if (info) {
        app = applicationOf(info.get());
    } else {
        if (exe.empty()) return std::nullopt;
        app.path = exe;
        app.localizedName = std::filesystem::path(exe).filename().string();
    }
    app.processIdentifier = facts.processIdentifier;
    return app;
}

std::optional<Application> applicationForDesktopFile(const std::string& path) {
    if (path.empty()) return std::nullopt;
    DesktopInfo info(g_desktop_app_info_new_from_filename(path.c_str()));
    if (!info) return std::nullopt;
    auto app = applicationOf(info.get());
    if (!g_app_info_get_id(G_APP_INFO(info.get()))) {
        // An entry read from a file outside the data folders: the file name is its ID.
        app.bundleIdentifier = identifierOfDesktopID(std::filesystem::path(path).filename().string());
    }
    return app;
}

std::optional<Application> applicationForDesktopID(const std::string& desktopID) {
    if (!plausibleDesktopID(desktopID)) return std::nullopt;
    DesktopInfo info(g_desktop_app_info_new(desktopID.c_str()));
    if (!info) return std::nullopt;
    return applicationOf(info.get());
}

bool launchDesktopFile(const std::string& path, QVError* error) {
    DesktopInfo info(g_desktop_app_info_new_from_filename(path.c_str()));
    if (!info) {
        QVSetError(error, "GIO", 0, "No desktop entry at the path");
        return false;
    }
    GError* failure = nullptr;
    const bool launched = g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, &failure);
    if (!launched) {
        QVSetError(error, "GIO", failure ? failure->code : 0,
                   failure && failure->message ? failure->message : "The application could not be launched");
    }
    if (failure) g_error_free(failure);
    return launched;
}

std::vector<std::string> favoriteApplicationPaths() {
    std::vector<std::string> paths;
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.shell", TRUE) : nullptr;
    if (!schema) return paths;
    const bool hasKey = g_settings_schema_has_key(schema, "favorite-apps");
    g_settings_schema_unref(schema);
    if (!hasKey) return paths;
    GSettings* settings = g_settings_new("org.gnome.shell");
    gchar** ids = g_settings_get_strv(settings, "favorite-apps");
    for (gchar** id = ids; id && *id; ++id) {
        if (auto app = applicationForDesktopID(*id); app && !app->path.empty()) paths.push_back(app->path);
    }
    g_strfreev(ids);
    g_object_unref(settings);
    return paths;
}

std::optional<std::string> fileManagerDesktopPath() {
    GAppInfo* handler = g_app_info_get_default_for_type("inode/directory", FALSE);
    if (!handler) return std::nullopt;
    std::optional<std::string> path;
    if (G_IS_DESKTOP_APP_INFO(handler)) {
        if (const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(handler))) path = file;
    }
    g_object_unref(handler);
    return path;
}

std::optional<std::string> debianPackageVersionOfPath(const std::string& path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    // "package[:arch][, other]: /path"
    const auto owners = runProgram({"dpkg-query", "--search", "--", path});
    if (!owners) return std::nullopt;
    const auto colon = owners->find(": ");
    if (colon == std::string::npos) return std::nullopt;
    std::string package = owners->substr(0, std::min(colon, owners->find(',')));
    if (package.empty() || package.find_first_of(" \n/") != std::string::npos) return std::nullopt;
    const auto version = runProgram({"dpkg-query", "--show", "--showformat=${Version}", "--", package});
    if (!version || version->empty() || version->size() > 256 || version->find('\n') != std::string::npos)
        return std::nullopt;
    return version;
}

}  // namespace Platform::Workspace
