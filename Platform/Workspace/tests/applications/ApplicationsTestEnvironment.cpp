#include "ApplicationsTestEnvironment.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace {

std::filesystem::path makeDataDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvapps-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    const std::filesystem::path root = pattern;
    const auto apps = root / "data" / "applications";
    std::filesystem::create_directories(apps);
    std::filesystem::create_directories(root / "home");
    auto entry = [&](const std::string& id, const std::string& extra) {
        std::ofstream(apps / (id + ".desktop")) << "[Desktop Entry]\nType=Application\n" << extra;
    };
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    entry("org.example.Paint", "Name=Example Paint\nExec=/bin/true %F\n");
    entry("org.example.Sketch", "Name=Sketch\nExec=/bin/true\nStartupWMClass=SketchyWM\n");
    entry("legacy-draw", "Name=Legacy Draw\nExec=/bin/true\n");
    entry("org.example.SelfTest", "Name=Self Test\nExec=" + self + " --gtest_list_tests\n");
    entry("org.example.Agent", "Name=Agent\nExec=/bin/true\nNoDisplay=true\n");
    entry("org.example.Touch", "Name=Touch\nExec=/usr/bin/touch " + (root / "data" / "launched").string() +
                                   " \";touch " + (root / "data" / "injected").string() + "\"\n");
    setenv("XDG_DATA_DIRS", (root / "data").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "home").c_str(), 1);
    return root / "data";
}

// Made before main; removed at exit.
struct DataDir {
    std::filesystem::path path = makeDataDir();
    ~DataDir() {
        std::error_code ec;
        std::filesystem::remove_all(path.parent_path(), ec);
    }
};

DataDir& dataDir() {
    static DataDir dir;
    return dir;
}

[[maybe_unused]] const bool kMadeBeforeMain = (dataDir(), true);

}  // namespace

const std::filesystem::path& testDataDir() {
    return dataDir().path;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0].c_str(), nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
}

ChildProcess::~ChildProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
}
