#pragma once
// The applications tests' private desktop: data folders with a few desktop entries, set in the
// environment before main (so before GIO first reads it), and a child process helper.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

// $XDG_DATA_DIRS of this process: "applications/" holds org.example.Paint, org.example.Sketch
// (StartupWMClass SketchyWM), legacy-draw, org.example.SelfTest (Exec: this program),
// org.example.Agent (NoDisplay) and org.example.Touch (Exec: touch <dir>/launched).
const std::filesystem::path& testDataDir();

// A child process, killed and reaped when the object goes.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};
