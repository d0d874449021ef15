#include "JXKextPolicy.h"

#include <Platform/Base/Folders.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace {

constexpr size_t kMaxOutputBytes = 1 << 20;
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS kext_policy (team_id TEXT, bundle_id TEXT, allowed INTEGER, "
    "PRIMARY KEY (team_id, bundle_id));"
    "CREATE TABLE IF NOT EXISTS kext_state (name TEXT PRIMARY KEY, value INTEGER);";

bool allOf(const std::string& s, size_t min, size_t max, bool (*ok)(char)) {
    if (s.size() < min || s.size() > max) return false;
    for (char c : s)
        if (!ok(c)) return false;
    return true;
}

}  // namespace

std::string JXKextPolicyDatabasePath() {
    if (const char* path = std::getenv("JX_KEXT_POLICY_DATABASE"); path && *path) return path;
    const auto data = Platform::userLibraryPath(Platform::LibraryFolder::ApplicationSupport);
    return (data / "NexelKit" / "SystemPolicyConfiguration" / "KextPolicy").string();
}

bool JXKextPolicyIsValidTeam(const std::string& team) {
    return allOf(team, 10, 10, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

bool JXKextPolicyIsValidBundle(const std::string& bundle) {
    return allOf(bundle, 1, 155, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
}

std::optional<std::string> JXKextPolicyRun(const std::string& database, const std::string& sql) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const char* argv[] = {"/usr/bin/sqlite3", "-batch", database.c_str(), sql.c_str(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return std::nullopt;
    }
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, std::min<size_t>(size_t(n), kMaxOutputBytes - std::min(output.size(), kMaxOutputBytes)));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

JXKextPolicyVerdict JXKextPolicyCheck(const std::string& database, const std::string& bundle) {
    if (!JXKextPolicyIsValidBundle(bundle)) return JXKextPolicyVerdict::Unreadable;
    std::error_code ec;
    if (!std::filesystem::exists(database, ec)) return JXKextPolicyVerdict::Allowed;
    const auto out = JXKextPolicyRun(database, std::string(kSchema) +
                                                   "SELECT COUNT(*) FROM kext_policy WHERE allowed = 0 AND bundle_id = '" +
                                                   bundle + "';SELECT COUNT(*) FROM kext_state WHERE name = "
                                                            "'restart_pending' AND value = 1;");
    if (!out) return JXKextPolicyVerdict::Unreadable;
    const auto newline = out->find('\n');
    if (newline == std::string::npos) return JXKextPolicyVerdict::Unreadable;
    if (std::atoi(out->c_str()) > 0) return JXKextPolicyVerdict::Blocked;
    if (std::atoi(out->c_str() + newline + 1) > 0) return JXKextPolicyVerdict::RestartPending;
    return JXKextPolicyVerdict::Allowed;
}

bool JXKextPolicySetAllowed(const std::string& database, const std::string& team, const std::string& bundle, bool allowed) {
    if (!JXKextPolicyIsValidTeam(team) || !JXKextPolicyIsValidBundle(bundle)) return false;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(database).parent_path(), ec);
    return JXKextPolicyRun(database, std::string(kSchema) + "INSERT OR REPLACE INTO kext_policy VALUES ('" + team + "', '" +
                                         bundle + "', " + (allowed ? "1" : "0") + ");")
        .has_value();
}

bool JXKextPolicySetRestartPending(const std::string& database, bool pending) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(database).parent_path(), ec);
    return JXKextPolicyRun(database, std::string(kSchema) + "INSERT OR REPLACE INTO kext_state VALUES ('restart_pending', " +
                                         (pending ? "1" : "0") + ");")
        .has_value();
}
