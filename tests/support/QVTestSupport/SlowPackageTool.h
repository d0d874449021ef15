#pragma once
// A package tool (dpkg-query) of the test's own, put first on PATH for the test process: the
// program finds it where it finds the real one. Every run notes its process id, then holds its
// answer until release(): "fakepkg" owns every path, at the given version. A run never held
// longer than 30 s.
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TempFolder.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

class SlowPackageTool {
public:
    explicit SlowPackageTool(const std::string& version) {
        const std::string dir = folder_.path().string();
        const auto tool = folder_.write("bin/dpkg-query",
                                        "#!/bin/sh\n"
                                        "echo $$ >> '" + dir + "/started'\n"
                                        "i=0\n"
                                        "while [ ! -e '" + dir + "/release' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n"
                                        "case \"$1\" in\n"
                                        "  --search) printf 'fakepkg: %s\\n' \"$3\" ;;\n"
                                        "  --show) printf '%s' '" + version + "' ;;\n"
                                        "  *) exit 1 ;;\n"
                                        "esac\n");
        chmod(tool.c_str(), 0755);
        const char* old = std::getenv("PATH");
        path_ = std::make_unique<ScopedEnv>("PATH", (tool.parent_path().string() + ":" + (old ? old : "/usr/bin:/bin")).c_str());
    }
    ~SlowPackageTool() { release(); }

    // The process id of the first run, once it started (the main loop runs meanwhile).
    std::optional<pid_t> waitForFirstRun() const {
        std::optional<pid_t> pid;
        runMainLoopUntil([&] {
            const std::string started = TempFolder::read(folder_.path() / "started");
            if (started.find('\n') == std::string::npos) return false;
            pid = pid_t(std::atol(started.c_str()));
            return true;
        });
        return pid;
    }
    // Whether the process is alive (not ended, not a zombie).
    static bool isRunning(pid_t pid) {
        const std::string stat = TempFolder::read("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    }
    void release() const { folder_.write("release", ""); }

private:
    TempFolder folder_;
    std::unique_ptr<ScopedEnv> path_;
};
