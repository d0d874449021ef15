#pragma once
// The program (or another program of ours) started by an end-to-end test or a benchmark: on a
// given X display, with per-user folders of its own (XDG) and its service announced in memory, its
// output in a file. Killed and reaped when the object goes, unless it ended before. Header-only;
// not thread-safe.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Platform/Base/UserDefaults.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

// Whether a TCP connection to the port on loopback is accepted now.
inline bool loopbackPortAccepts(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

// This process's environment for a program on the display with its folders under home (made
// here): DISPLAY, the XDG folders, and the in-memory service announcements replace ours; the
// main bundle and Qt's platform are the program's own.
inline std::vector<std::string> programEnvironment(const std::string& display, const std::filesystem::path& home) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "DISPLAY" || name == "QV_MAIN_BUNDLE" || name == "QT_QPA_PLATFORM" || name.rfind("XDG_", 0) == 0)
            continue;
        environment.push_back(entry);
    }
    environment.push_back("DISPLAY=" + display);
    for (const char* kind : {"config", "data", "state", "cache"}) {
        std::filesystem::create_directories(home / kind);
        std::string upper = kind;
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        environment.push_back("XDG_" + upper + "_HOME=" + (home / kind).string());
    }
    std::filesystem::create_directories(home / "runtime");
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    environment.push_back("XDG_RUNTIME_DIR=" + (home / "runtime").string());
    environment.push_back("QV_NET_SERVICE_BACKEND=memory");
    return environment;
}

// A bundle folder with only an Info.plist naming the bundle identifier (an edition, a tablet).
inline void writeBundle(const std::filesystem::path& bundle, const std::string& identifier) {
    std::filesystem::create_directories(bundle);
    std::ofstream(bundle / "Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                                         << "<key>CFBundleIdentifier</key><string>" << identifier
                                         << "</string></dict></plist>";
}

// The program's own bundle under another identity (an edition): its resources, another Info.plist,
// made at folder/Edition.bundle for QV_MAIN_BUNDLE. program is the program's path.
inline std::filesystem::path writeEditionBundle(const std::filesystem::path& program, const std::filesystem::path& folder,
                                                const std::string& identifier) {
    const std::filesystem::path own = program.parent_path() / "Nexel View.bundle";
    const auto bundle = folder / "Edition.bundle";
    writeBundle(bundle, identifier);
    std::filesystem::create_directory_symlink(own / "Resources", bundle / "Resources");
    return bundle;
}

// Makes the next launch of the program (main bundle identifier given) under home a later one: the
// first connection on record and the display device set up, so its onboarding opens on discovery
// (or a display-device stage) and it boots at once. Call after programEnvironment().
inline void recordEarlierLaunch(const std::filesystem::path& home, const std::string& bundleIdentifier) {
    Platform::UserDefaults program(home / "config" / (bundleIdentifier + ".plist"), {});
    program.setObjectForKey(Platform::Plist::Value::date(1), "QVDidConnectFirstTimeDate_v2");
    program.synchronize();
    Platform::UserDefaults launcher(home / "config" / "com.nexelview.nexelkit.launcher.plist", {});
    launcher.setObjectForKey(Platform::Plist::Value(true), "hasSetupNexel");
    launcher.synchronize();
}

// A process's CPU time so far, utime + stime in clock ticks; -1 when it cannot be read.
inline long processCpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Fields from the third on: state is 3, utime 14, stime 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) utime = std::atol(field.c_str());
        if (index == 15) stime = std::atol(field.c_str());
    }
    return utime + stime;
}

// A process's resident memory in KiB; -1 when it cannot be read.
inline long processResidentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

class ProgramProcess {
public:
    // arguments[0] is the program's path; standard output and error go to output.
    ProgramProcess(std::vector<std::string> arguments, std::vector<std::string> environment,
                   const std::filesystem::path& output = "/dev/null") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        std::vector<char*> argv, envp;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, arguments[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ProgramProcess() {
        if (pid_ <= 0 || exited()) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Whether it ended (then reaped, its status kept).
    bool exited() {
        if (status_) return true;
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return status_.has_value();
    }
    std::optional<int> status() const { return status_; }
    void signal(int number) const {
        if (pid_ > 0 && !status_) ::kill(pid_, number);
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Runs a program with this process's environment, its output in output, and waits for it; its
// exit status, or -1 when it did not start or was ended by a signal.
inline int runProgram(std::vector<std::string> arguments, const std::filesystem::path& output = "/dev/null") {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    ProgramProcess program(std::move(arguments), std::move(environment), output);
    if (!program.started()) return -1;
    while (!program.exited()) ::usleep(1000);
    const auto status = program.status();
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}
