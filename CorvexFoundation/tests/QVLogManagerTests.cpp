#include <CorvexFoundation/QVLogManager.h>

#include <QVTestSupport/TempFolder.h>

#include <Platform/Base/UserDefaults.h>
#include <Platform/PropertyList/PlistValue.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Platform::Plist::Dictionary;

// A fresh home with a main bundle of the display product and its user defaults.
struct FreshHome {
    TempFolder dir;
    std::filesystem::path bundle = dir.path() / "App.bundle";
    std::filesystem::path logFolder = dir.path() / ".local" / "state" / "Quillon";
    std::filesystem::path logFile = logFolder / "LogStartupHelper.log";

    // settings: further user defaults of the program.
    explicit FreshHome(const Dictionary& componentLevels, Dictionary settings = {}) {
        std::filesystem::create_directories(bundle);
        std::ofstream(bundle / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>com.nexelview.nexelview.mac</string>"
               "<key>CFBundleName</key><string>Nexel View</string>"
               "<key>CFBundleShortVersionString</key><string>2.0</string>"
               "<key>CFBundleVersion</key><string>77</string></dict></plist>";
        settings["QVLogManagerComponentLevels"] = componentLevels;
        auto defaults = Platform::Plist::writeBinary(settings);
        std::filesystem::create_directories(dir.path() / ".config");
        std::ofstream(dir.path() / ".config" / "com.nexelview.nexelview.mac.plist", std::ios::binary)
            .write(reinterpret_cast<const char*>(defaults->data()), static_cast<std::streamsize>(defaults->size()));
    }

    // Runs the helper with only this home in its environment (plus sanitizer settings); its
    // standard output goes to stdoutFile when given.
    int run(std::vector<std::string> args = {}, const std::filesystem::path& stdoutFile = {}) {
        std::vector<std::string> env = {"HOME=" + dir.path().string(), "QV_MAIN_BUNDLE=" + bundle.string(),
                                        "PATH=/usr/bin:/bin"};
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
            if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
        }
        args.insert(args.begin(), QV_LOG_STARTUP_HELPER);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.empty() ? "/dev/null" : stdoutFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return -1;
        // A child that hangs (for instance at exit) counts as a failure, not a stuck test.
        int status = 0;
        for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
            if (waited == 3000) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            usleep(10 * 1000);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

struct Line {
    std::string target, level, message;
    bool operator==(const Line&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Line& l) {
    return os << "[" << l.target << "][" << l.level << "] " << l.message;
}

// The log file's lines without time stamps and source positions.
std::vector<Line> parse(const std::string& text) {
    std::vector<Line> out;
    std::istringstream in(text);
    std::string s;
    while (std::getline(in, s)) {
        // [date][time][target][LEVEL] file:line message
        std::vector<std::string> fields;
        size_t i = 0;
        while (fields.size() < 4 && i < s.size() && s[i] == '[') {
            size_t close = s.find(']', i);
            if (close == std::string::npos) break;
            fields.push_back(s.substr(i + 1, close - i - 1));
            i = close + 1;
        }
        size_t source = s.find(' ', i + 1);
        if (fields.size() != 4 || i >= s.size() || s[i] != ' ' || source == std::string::npos) {
            out.push_back({"?", "?", s});
            continue;
        }
        out.push_back({fields[2], fields[3], s.substr(source + 1)});
    }
    return out;
}

const char* kProg = "LogStartupHelper";

std::vector<Line> expectedRun() {
    return {
        {kProg, "INFO", "component 'PREFS' set to Debug(4)"},
        {kProg, "INFO", "component 'RUNTIME' set to Off(0)"},
        {kProg, "INFO", "component 'SPARE' set to (null)(9)"},
        {kProg, "INFO", "====================================="},
        {kProg, "INFO", " Nexel View Version: 2.0 (77) [ OSX (AppKit:1404.000000) ]"},
        {kProg, "INFO", "====================================="},
        {kProg, "INFO", "QVLog [ON]"},
        {"PREFS", "DEBUG", "prefs debug"},
        {"UI", "INFO", "ui info"},
    };
}

const Dictionary kLevels{{"RUNTIME", uint64_t{0}}, {"PREFS", uint64_t{4}}, {"SPARE", uint64_t{9}}};

TEST(QVLogManager, FreshHomeStartUpSequence) {
    FreshHome home(kLevels);
    ASSERT_EQ(home.run(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(home.logFolder));
    EXPECT_EQ(parse(readFile(home.logFile)), expectedRun());
}

TEST(QVLogManager, TenMebibyteBoundaryAtStart) {
    for (uint64_t size : {uint64_t{10485760}, uint64_t{10485761}}) {
        FreshHome home(kLevels);
        std::filesystem::create_directories(home.logFolder);
        { std::ofstream(home.logFile) << "old"; }
        std::filesystem::resize_file(home.logFile, size);
        ASSERT_EQ(home.run(), 0);
        std::string content = readFile(home.logFile);
        std::vector<Line> expected = expectedRun();
        // A file of exactly the limit stays at start and takes the first line; past the limit
        // then, it starts anew before the second, as the larger one did at start.
        if (size == 10485760) expected.erase(expected.begin());
        expected.insert(expected.begin(),
                        {"corvex_logger::logger", "INFO", home.logFile.string() + " was truncated due to size"});
        EXPECT_EQ(parse(content), expected);
    }
}

TEST(QVLogManager, TailOfTheWrittenLogFile) {
    for (uint64_t length : {uint64_t{40}, uint64_t{1} << 30}) {
        FreshHome home(kLevels);
        auto out = home.dir.path() / "tail.bin";
        ASSERT_EQ(home.run({"tail", std::to_string(length), out.string()}), 0);
        std::string log = readFile(home.logFile);
        std::string tail = readFile(out);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(tail, log.substr(log.size() - std::min<uint64_t>(length, log.size())));
    }
}

TEST(QVLogManager, ProcessExitsCleanlyWhileAnotherThreadLogs) {
    // The crash this guards against (a destroyed main bundle or defaults under a running thread)
    // showed in about one exit in three, so enough runs catch it in any build.
    FreshHome home(kLevels);
    for (int i = 0; i < 25; ++i) ASSERT_EQ(home.run({"exit-while-logging"}), 0) << i;
}

TEST(QVLogManager, StandardDefaultsAreWrittenAtExit) {
    FreshHome home(kLevels);
    ASSERT_EQ(home.run({"set-default-and-exit"}), 0);
    auto stored = Platform::Plist::readFile(home.dir.path() / ".config" / "com.nexelview.nexelview.mac.plist");
    ASSERT_TRUE(stored);
    const auto* value = stored->find("QVExitFlushCheck");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, Platform::Plist::Value("written at exit"));
    EXPECT_NE(stored->find("QVLogManagerComponentLevels"), nullptr);  // what was there stays
}

TEST(QVLogManager, RecordLoggedBeforeStartReachesNoOutput) {
    FreshHome home(kLevels, Dictionary{{"QVLogToStdout", true}});
    const auto out = home.dir.path() / "stdout.txt";
    ASSERT_EQ(home.run({"log-before-start"}, out), 0);
    const std::string file = readFile(home.logFile), standardOutput = readFile(out);
    EXPECT_EQ(parse(file), expectedRun());
    EXPECT_NE(standardOutput.find("QVLog [ON]"), std::string::npos) << standardOutput;
    EXPECT_EQ(standardOutput.find("logged before start"), std::string::npos) << standardOutput;
}

// Standard output is silent unless the flag or the setting (also given as a launch argument) asks
// for the log; the file has it either way.
TEST(QVLogManager, StandardOutputCarriesTheLogOnlyWhenAsked) {
    struct {
        const char* name;
        std::vector<std::string> arguments;
        std::optional<bool> setting;
        bool mirrored;
    } cases[] = {
        {"default", {}, std::nullopt, false},
        {"setting off", {}, false, false},
        {"flag", {"-logToStdout"}, std::nullopt, true},
        {"flag over the setting", {"-logToStdout"}, false, true},
        {"setting", {}, true, true},
        {"setting as an argument", {"-QVLogToStdout", "YES"}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dictionary settings;
        if (c.setting) settings["QVLogToStdout"] = *c.setting;
        FreshHome home(kLevels, settings);
        const auto out = home.dir.path() / "stdout.txt";
        ASSERT_EQ(home.run(c.arguments, out), 0);
        EXPECT_EQ(parse(readFile(home.logFile)), expectedRun());
        const std::string standardOutput = readFile(out);
        if (c.mirrored) {
            EXPECT_NE(standardOutput.find(" QVLog [ON]\n"), std::string::npos) << standardOutput;
        } else {
            EXPECT_EQ(standardOutput, "");
        }
    }
}

TEST(QVLogManager, LogFolderAndFileArePrivate) {
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier);
        FreshHome home(kLevels);
        if (earlier) {
            // Made by an earlier version with the usual modes.
            std::filesystem::create_directories(home.logFolder);
            std::ofstream(home.logFile) << "earlier\n";
            ASSERT_EQ(::chmod(home.logFolder.c_str(), 0755), 0);
            ASSERT_EQ(::chmod(home.logFile.c_str(), 0644), 0);
        }
        ASSERT_EQ(home.run(), 0);
        struct stat folder{}, file{};
        ASSERT_EQ(::stat(home.logFolder.c_str(), &folder), 0);
        ASSERT_EQ(::stat(home.logFile.c_str(), &file), 0);
        EXPECT_EQ(folder.st_mode & 07777, mode_t(0700));
        EXPECT_EQ(file.st_mode & 07777, mode_t(0600));
        EXPECT_EQ(readFile(home.logFile).rfind("earlier\n", 0) == 0, earlier);
    }
}

TEST(QVLogManager, LevelNamesAndStoredLevels) {
    const char* names[] = {"Off", "Error", "Warn", "Info", "Debug", "Trace"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(QVLogManager::nameForLevel(i), names[i]);
    EXPECT_FALSE(QVLogManager::nameForLevel(6).has_value());
    EXPECT_FALSE(QVLogManager::nameForLevel(-1).has_value());

    // Stored in defaults of a temporary folder, removed with it.
    TempFolder config;
    ScopedEnv configHome("XDG_CONFIG_HOME", config.path().c_str());
    Platform::UserDefaults::resetStandardForTesting();
    auto& manager = QVLogManager::sharedManager();
    EXPECT_EQ(manager.levelForComponent("TEST_COMPONENT"), 3);
    manager.setLevelForComponent(5, "TEST_COMPONENT");
    EXPECT_EQ(manager.levelForComponent("TEST_COMPONENT"), 5);
    auto stored = Platform::Plist::readFile(Platform::UserDefaults::standard().filePath());
    ASSERT_TRUE(stored);
    const auto* levels = stored->find(QVLogManagerComponentLevelsKey);
    ASSERT_NE(levels, nullptr);
    EXPECT_EQ(levels->find("TEST_COMPONENT") ? *levels->find("TEST_COMPONENT") : Platform::Plist::Value(), Platform::Plist::Value(5));
    Platform::UserDefaults::resetStandardForTesting();
}

}  // namespace
