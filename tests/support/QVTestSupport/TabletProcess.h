#pragma once
// A test tablet in a process of its own: the program gets the port as its one argument and a
// config folder of its own (XDG_CONFIG_HOME), reads commands on standard input and writes one
// line per answer or event on standard output. Closing its standard input makes it go away.
//
// Owned by one test on the main thread; the waits run the main run loop, so the Mac side in the
// same process keeps working while the test waits for a line. Not thread-safe.
#include <QVTestSupport/MainLoopWait.h>

#include <CorvexKit/QVJSON.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class TabletProcess {
public:
    TabletProcess(const std::string& program, uint16_t port, const std::filesystem::path& configFolder) {
        // A tablet that died makes send() return false; its closed pipe must not end this process.
        static const bool pipeSignalIgnored = (::signal(SIGPIPE, SIG_IGN), true);
        (void)pipeSignalIgnored;
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0) env.emplace_back(*e);
        env.push_back("XDG_CONFIG_HOME=" + configFolder.string());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = program, portText = std::to_string(port);
        char* argv[] = {path.data(), portText.data(), nullptr};
        const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("posix_spawn failed");
        }
    }
    ~TabletProcess() {
        goAway();
        if (pid_ > 0) {
            using namespace std::chrono_literals;
            int status = 0;
            for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        ::close(stdout_);
    }
    TabletProcess(const TabletProcess&) = delete;
    TabletProcess& operator=(const TabletProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The tablet drops its connection and exits.
    void goAway() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }

    // Writes one command line; false when the tablet is gone. The tablet answers every command
    // with one line holding an "ok" member, in the order the commands were sent.
    bool send(const std::string& line) {
        if (stdin_ < 0) return false;
        ++commandsSent_;
        const std::string text = line + "\n";
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(stdin_, text.data() + done, text.size() - done);
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }

    // Runs the main loop until a line not yet waited for contains text, and moves past it.
    std::optional<std::string> waitForText(const std::string& text,
                                           std::chrono::nanoseconds limit = std::chrono::seconds(20)) {
        // The predicate only marks the line: the wait may ask it again after it was found.
        std::optional<size_t> found;
        runMainLoopUntil(
            [&] {
                if (found) return true;
                readAvailable();
                for (size_t i = cursor_; i < lines_.size() && !found; ++i)
                    if (lines_[i].find(text) != std::string::npos) found = i;
                return found.has_value();
            },
            limit);
        if (!found) return std::nullopt;
        cursor_ = *found + 1;
        return lines_[*found];
    }
    bool waitFor(const std::string& text, std::chrono::nanoseconds limit = std::chrono::seconds(20)) {
        return waitForText(text, limit).has_value();
    }

    // Sends a command and waits for its own answer: answers come in command order, so an
    // earlier command's answer not yet read is never taken for this one's.
    std::optional<std::string> ask(const std::string& command,
                                   std::chrono::nanoseconds limit = std::chrono::seconds(20)) {
        if (!send(command)) return std::nullopt;
        const size_t wanted = commandsSent_;
        std::optional<size_t> found;
        runMainLoopUntil(
            [&] {
                if (found) return true;
                readAvailable();
                for (; answerScan_ < lines_.size() && answers_.size() < wanted; ++answerScan_)
                    if (isAnswer(lines_[answerScan_])) answers_.push_back(answerScan_);
                if (answers_.size() >= wanted) found = answers_[wanted - 1];
                return found.has_value();
            },
            limit);
        if (!found) return std::nullopt;
        cursor_ = std::max(cursor_, *found + 1);
        return lines_[*found];
    }

    // ask() with the answer parsed as JSON; nothing when there is none or it does not parse.
    std::optional<Platform::Plist::Value> askValue(const std::string& command,
                                                   std::chrono::nanoseconds limit = std::chrono::seconds(20)) {
        const auto line = ask(command, limit);
        if (!line) return std::nullopt;
        return QVValueFromJSONText(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(line->data()), line->size()));
    }

    // Whether the tablet has written exactly this line (at any time).
    bool saw(const std::string& line) {
        readAvailable();
        for (const auto& l : lines_)
            if (l == line) return true;
        return false;
    }
    // Runs the main loop until the tablet has written exactly this line.
    bool waitForLine(const std::string& line, std::chrono::nanoseconds limit = std::chrono::seconds(20)) {
        return runMainLoopUntil([&] { return saw(line); }, limit);
    }

    // Everything written so far, for failure messages.
    std::string all() {
        readAvailable();
        std::string text;
        for (const auto& line : lines_) text += line + "\n";
        return text;
    }

private:
    // An answer is a JSON object with an "ok" member; events have an "event" member instead.
    static bool isAnswer(const std::string& line) {
        if (line.find("\"ok\":") == std::string::npos) return false;
        const auto value = QVValueFromJSONText(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
        return value && value->find("ok") && !value->find("event");
    }

    void readAvailable() {
        pollfd fd{stdout_, POLLIN, 0};
        while (poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN)) {
            char buffer[4096];
            const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
            if (n <= 0) break;
            pending_.append(buffer, size_t(n));
            for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
                lines_.push_back(pending_.substr(0, end));
                pending_.erase(0, end + 1);
            }
        }
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
    size_t cursor_ = 0;
    size_t commandsSent_ = 0;
    size_t answerScan_ = 0;           // lines looked at for answers
    std::vector<size_t> answers_;     // line index of each command's answer, in command order
};

// Whether a tablet's answer says "ok": true.
inline bool tabletAnswerIsOk(const std::optional<Platform::Plist::Value>& answer) {
    const Platform::Plist::Value* ok = answer ? answer->find("ok") : nullptr;
    return ok && ok->boolValue() == true;
}
