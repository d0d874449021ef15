#include <CorvexFoundation/CorvexLogBackend.h>

#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include <sys/stat.h>

using namespace corvex_logger;

namespace {

const LocalTime kExampleTime{2024, 3, 5, 14, 7, 9};

std::string readAll(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

// A logger with a fixed clock whose standard output and error go to temporary files.
struct TestLogger {
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    std::unique_ptr<Logger> logger;

    explicit TestLogger(const Config& config, uint64_t maxFileSize = kMaxLogFileSize) {
        Options options;
        options.maxFileSize = maxFileSize;
        options.clock = [] { return kExampleTime; };
        options.standardOutput = out;
        options.standardError = err;
        logger = Logger::start(config, options);
    }
    ~TestLogger() {
        logger.reset();
        std::fclose(out);
        std::fclose(err);
    }
};

TEST(CorvexLogger, ExampleRecordInBothLayouts) {
    Record r = makeRecord(1, "/Users/dev/src/QVHost.m", 212, "Nexel View", "lost connection");
    EXPECT_EQ(file_config(r, kExampleTime), "[2024-03-05][14:07:09][Nexel View][ERROR] QVHost.m:212 lost connection\n");
    EXPECT_EQ(stdout_config(r, kExampleTime), "[14:07][Nexel View][ERROR] QVHost.m:212 lost connection\n");

    TempFolder dir;
    Config config;
    config.folder = dir.path().string();
    config.standardOutput = true;
    {
        TestLogger t(config);
        t.logger->log(r);
        EXPECT_EQ(readAll(t.out), "[14:07][Nexel View][ERROR] QVHost.m:212 lost connection\n");
    }
    EXPECT_EQ(readFile(log_file(dir.path().string())),
              "[2024-03-05][14:07:09][Nexel View][ERROR] QVHost.m:212 lost connection\n");
}

TEST(CorvexLogger, RecordsFromCallArguments) {
    const std::string prog = prog_name();
    struct {
        uint32_t level;
        const char* file;
        uint32_t line;
        const char* component;
        const char* message;
        std::string expected;
    } cases[] = {
        {0, "a/b/QVHost.m", 7, "UI", "zero", "[14:07][UI][INFO] QVHost.m:7 zero\n"},
        {2, "QVHost.m", 1, "UI", "w", "[14:07][UI][WARN] QVHost.m:1 w\n"},
        {5, "x.cpp", 1, "UI", "t", "[14:07][UI][TRACE] x.cpp:1 t\n"},
        {9, "x.cpp", 1, "UI", "big", "[14:07][UI][TRACE] x.cpp:1 big\n"},
        {3, nullptr, 0, "RUNTIME", "no file", "[14:07][RUNTIME][INFO] :0 no file\n"},
        {3, "f.m", 2, nullptr, "no component", "[14:07][" + prog + "][INFO] f.m:2 no component\n"},
        {3, "f.m", 2, "bad\xff", "m", "[14:07][" + prog + "][INFO] f.m:2 m\n"},
        {3, "bad\xc3", 4, "UI", "m", "[14:07][UI][INFO] :4 m\n"},
        {1, "f.m", 3, "UI", "caf\xe9", "[14:07][UI][ERROR] f.m:3 ** invalid log message string **\n"},
        {1, "f.m", 3, "UI", "caf\xc3\xa9", "[14:07][UI][ERROR] f.m:3 caf\xc3\xa9\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stdout_config(makeRecord(c.level, c.file, c.line, c.component, c.message), kExampleTime), c.expected);
    }
}

TEST(CorvexLogger, Utf8Validation) {
    struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},         {"plain", true},          {"\xc3\xa9", true},     {"\xf0\x9f\x98\x80", true},
        {"\xc3", false},    {"\xe2\x82", false},      {"\xc0\xaf", false},    {"\xed\xa0\x80", false},
        {"\xf4\x90\x80\x80", false}, {"\x80", false}, {"a\xffz", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.text;
}

TEST(CorvexLogger, FilterUsesTargetThenPrefixesThenDefault) {
    Config config;
    config.level = 3;
    config.set_component_level("net", 1);
    config.set_component_level("net::socket", 4);
    config.set_component_level("RUNTIME", 0);
    config.set_component_level("RUNTIME", 0);  // replacing an entry keeps one
    config.set_component_level("ALL", 9);
    EXPECT_EQ(config.components.size(), 4u);
    struct {
        std::string target;
        uint32_t level;
        bool passes;
    } cases[] = {
        {"net::socket", 4, true},   {"net::socket::read", 4, true}, {"net::socket::read", 5, false},
        {"net::pulse", 2, false},   {"net::pulse", 1, true},        {"net", 1, true},
        {"RUNTIME", 1, false},      {"RUNTIME::x", 1, false},       {"other", 3, true},
        {"other", 4, false},        {"netx", 4, false},             {"ALL", 5, true},
    };
    TestLogger t(config);
    for (const auto& c : cases) EXPECT_EQ(t.logger->enabled(c.level, c.target), c.passes) << c.target << " " << c.level;
    EXPECT_EQ(config.maxLevel(), 9u);
}

TEST(CorvexLogger, ComponentEntryOpensDebugForThatTargetOnly) {
    Config config;
    config.set_component_level("PREFS", 4);
    TestLogger t(config);
    t.logger->log(makeRecord(4, "a.m", 1, "PREFS", "shown"));
    t.logger->log(makeRecord(4, "a.m", 2, "UI", "hidden"));
    t.logger->log(makeRecord(4, "a.m", 3, nullptr, "hidden too"));
    EXPECT_EQ(readAll(t.out), "[14:07][PREFS][DEBUG] a.m:1 shown\n");
}

mode_t modeOf(const std::filesystem::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// An oversized file is kept as the previous file (0600, even when it was made wider), replacing
// the one kept before; the log file starts anew.
TEST(CorvexLogger, OversizedFileIsSetAsideAtStart) {
    struct {
        uint64_t size;
        uint32_t level;
        bool removed;
        bool notice;
    } cases[] = {
        {kMaxLogFileSize, 3, false, false},
        {kMaxLogFileSize + 1, 3, true, true},
        {kMaxLogFileSize + 1, 2, true, false},  // the notice is Info: not written below Info
    };
    for (const auto& c : cases) {
        TempFolder dir;
        const std::string path = log_file(dir.path().string());
        const std::string previous = previous_log_file(path);
        { std::ofstream(path) << "old"; }
        { std::ofstream(previous) << "older"; }
        std::filesystem::resize_file(path, c.size);
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        Config config;
        config.level = c.level;
        config.folder = dir.path().string();
        {
            TestLogger t(config);
            t.logger->log(makeRecord(1, "x.m", 5, "UI", "after"));
        }
        std::string content = readFile(path);
        const std::string after = "[2024-03-05][14:07:09][UI][ERROR] x.m:5 after\n";
        if (c.removed) {
            EXPECT_EQ(std::filesystem::file_size(previous), c.size);
            EXPECT_EQ(readFile(previous).substr(0, 3), "old");
            EXPECT_EQ(modeOf(previous), 0600u);
        } else {
            EXPECT_EQ(readFile(previous), "older");
        }
        EXPECT_EQ(modeOf(path), 0600u);
        if (!c.removed) {
            ASSERT_EQ(content.size(), c.size + after.size());
            EXPECT_EQ(content.substr(0, 3), "old");
            EXPECT_EQ(content.substr(c.size), after);
        } else if (c.notice) {
            const std::string prefix = "[2024-03-05][14:07:09][corvex_logger::logger][INFO] CorvexLogBackend.cpp:";
            ASSERT_EQ(content.rfind(prefix, 0), 0u) << content;
            size_t eol = content.find('\n');
            const std::string tail = " " + path + " was truncated due to size";
            ASSERT_GT(eol, tail.size());
            EXPECT_EQ(content.substr(eol - tail.size(), tail.size()), tail);
            EXPECT_EQ(content.substr(eol + 1), after);
        } else {
            EXPECT_EQ(content, after);
        }
    }
}

// While logging, a file grown past the limit starts anew with the size notice, before the next
// line: it never passes the limit by more than a line. A line longer than the limit is cut to it,
// at a character, ending with its line feed.
TEST(CorvexLogger, FileStartsAnewPastTheLimitWhileLogging) {
    constexpr uint64_t kLimit = 400;
    TempFolder dir;
    const std::string path = log_file(dir.path().string());
    { std::ofstream(path) << std::string(kLimit - 10, 'o') << '\n'; }  // an earlier run's lines
    Config config;
    config.folder = dir.path().string();
    const std::string noticeHead = "[2024-03-05][14:07:09][corvex_logger::logger][INFO] CorvexLogBackend.cpp:";
    const std::string noticeTail = " " + path + " was truncated due to size\n";
    TestLogger t(config, kLimit);
    for (int i = 0; i < 30; ++i) {
        const std::string message = "record " + std::to_string(i);
        t.logger->log(makeRecord(3, "a.m", 1, "UI", message.c_str()));
        const std::string last = "[2024-03-05][14:07:09][UI][INFO] a.m:1 " + message + "\n";
        const std::string content = readFile(path);
        ASSERT_LE(content.size(), kLimit + last.size()) << i;
        ASSERT_TRUE(content.ends_with(last)) << i;
        // The first line is appended to the earlier run's; the second finds the file past the limit.
        if (i == 0) {
            ASSERT_EQ(content.rfind("ooo", 0), 0u);
        } else {
            ASSERT_EQ(content.rfind(noticeHead, 0), 0u) << content;
            ASSERT_NE(content.find(noticeTail), std::string::npos) << content;
        }
    }
    EXPECT_EQ(readAll(t.out), "");  // the notice is the file's own

    const std::string huge = "caf\xc3\xa9 " + std::string(2 * kLimit, 'x');
    t.logger->log(makeRecord(3, "a.m", 2, "UI", huge.c_str()));
    std::string content = readFile(path);
    const size_t start = content.find("[2024-03-05][14:07:09][UI][INFO] a.m:2 caf\xc3\xa9 xxx");
    ASSERT_NE(start, std::string::npos);
    EXPECT_EQ(content.size() - start, kLimit);
    EXPECT_EQ(content.back(), '\n');
    t.logger->log(makeRecord(3, "a.m", 3, "UI", "after"));
    content = readFile(path);
    EXPECT_EQ(content.rfind(noticeHead, 0), 0u);
    EXPECT_TRUE(content.ends_with("a.m:3 after\n"));
    EXPECT_EQ(content.find("a.m:2"), std::string::npos);
}

// Reaching the limit keeps what the file held: the lines before the new file's notice are the
// previous file's, whole and in order, up to the last line written before it. Later rotations
// replace the previous file; both files stay 0600 and there is never a second previous file.
TEST(CorvexLogger, TheLogPastTheLimitKeepsThePreviousFile) {
    constexpr uint64_t kLimit = 400;
    TempFolder dir;
    const std::string path = log_file(dir.path().string());
    const std::string previous = previous_log_file(path);
    const std::string notice = " " + path + " was truncated due to size\n";
    Config config;
    config.folder = dir.path().string();
    TestLogger t(config, kLimit);
    const auto line = [](int i) { return "[2024-03-05][14:07:09][UI][INFO] a.m:1 record " + std::to_string(i) + "\n"; };
    int rotations = 0;
    std::string kept;  // what the current file held before the last line
    for (int i = 0; i < 40; ++i) {
        t.logger->log(makeRecord(3, "a.m", 1, "UI", ("record " + std::to_string(i)).c_str()));
        const std::string content = readFile(path);
        ASSERT_TRUE(content.ends_with(line(i))) << i;
        if (content.find(notice) != std::string::npos && content.size() == content.find(notice) + notice.size() + line(i).size()) {
            // This line found the file past the limit: the previous file is exactly what it held.
            ++rotations;
            ASSERT_EQ(readFile(previous), kept) << i;
            ASSERT_GT(kept.size(), kLimit);
            ASSERT_TRUE(kept.ends_with(line(i - 1))) << i;
        }
        kept = content;
        ASSERT_EQ(modeOf(path), 0600u);
    }
    EXPECT_GE(rotations, 3);
    EXPECT_EQ(modeOf(previous), 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
    EXPECT_EQ(readAll(t.err), "");
}

// Where the log file cannot be set aside (a folder is in the previous file's place), the file
// starts anew in place, so the limit still holds.
TEST(CorvexLogger, TheLimitHoldsWhenThePreviousFileCannotBeWritten) {
    constexpr uint64_t kLimit = 300;
    TempFolder dir;
    const std::string path = log_file(dir.path().string());
    std::filesystem::create_directories(previous_log_file(path) + "/in-the-way");
    Config config;
    config.folder = dir.path().string();
    TestLogger t(config, kLimit);
    for (int i = 0; i < 20; ++i) t.logger->log(makeRecord(3, "a.m", 1, "UI", "0123456789012345678901234567890123456789"));
    const std::string content = readFile(path);
    EXPECT_LE(content.size(), 2 * kLimit);
    EXPECT_NE(content.find(" was truncated due to size"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(previous_log_file(path) + "/in-the-way"));
}

// A cut line ends at a character: no partial UTF-8 sequence is left before its line feed.
TEST(CorvexLogger, LongLinesAreCutAtACharacter) {
    // 39 bytes before the message "€€" (two 3-byte characters), then the line feed: 46 in all.
    struct {
        uint64_t limit;
        size_t written;
    } cases[] = {{46, 46}, {45, 43}, {43, 43}, {42, 40}, {40, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        TempFolder dir;
        Config config;
        config.folder = dir.path().string();
        TestLogger t(config, c.limit);
        t.logger->log(makeRecord(3, "a.m", 1, "UI", "\xe2\x82\xac\xe2\x82\xac"));
        const std::string content = readFile(log_file(dir.path().string()));
        EXPECT_EQ(content.size(), c.written) << content;
        EXPECT_TRUE(isValidUtf8(content)) << content;
        EXPECT_EQ(content.back(), '\n');
    }
}

// Below Info the notice is not written (as at start): the file starts empty.
TEST(CorvexLogger, NoNoticeBelowInfoWhenTheFileStartsAnew) {
    TempFolder dir;
    Config config;
    config.level = 1;
    config.folder = dir.path().string();
    TestLogger t(config, 100);
    for (int i = 0; i < 5; ++i) t.logger->log(makeRecord(1, "a.m", 1, "UI", "0123456789012345"));
    const std::string line = "[2024-03-05][14:07:09][UI][ERROR] a.m:1 0123456789012345\n";
    EXPECT_EQ(readFile(log_file(dir.path().string())), line);
}

TEST(CorvexLogger, UnopenableFileLeavesStandardOutput) {
    TempFolder dir;
    Config config;
    config.folder = (dir.path() / "missing" / "deeper").string();
    TestLogger t(config);
    EXPECT_FALSE(t.logger->hasFileOutput());
    t.logger->log(makeRecord(3, "a.m", 1, "UI", "still here"));
    EXPECT_EQ(readAll(t.out), "[14:07][UI][INFO] a.m:1 still here\n");
    EXPECT_EQ(readAll(t.err).rfind("Failed to setup logging: ", 0), 0u);
}

TEST(CorvexLogger, NoFolderLogsToStandardOutputOnly) {
    Config config;
    TestLogger t(config);
    EXPECT_FALSE(t.logger->hasFileOutput());
    t.logger->log(makeRecord(3, "a.m", 1, "UI", "x"));
    EXPECT_EQ(readAll(t.out), "[14:07][UI][INFO] a.m:1 x\n");
    EXPECT_EQ(readAll(t.err), "");
}

// Standard output carries the lines only when asked, or when there is no log file to write.
TEST(CorvexLogger, StandardOutputOnlyWhenAskedOrWithoutAFile) {
    struct {
        bool folder, asked, mirrored;
    } cases[] = {{true, false, false}, {true, true, true}, {false, false, true}, {false, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.folder) + std::to_string(c.asked));
        TempFolder dir;
        Config config;
        if (c.folder) config.folder = dir.path().string();
        config.standardOutput = c.asked;
        {
            TestLogger t(config);
            EXPECT_EQ(t.logger->hasStandardOutput(), c.mirrored);
            t.logger->log(makeRecord(3, "a.m", 1, "UI", "line"));
            EXPECT_EQ(readAll(t.out), c.mirrored ? "[14:07][UI][INFO] a.m:1 line\n" : "");
        }
        if (c.folder) {
            EXPECT_EQ(readFile(log_file(dir.path().string())), "[2024-03-05][14:07:09][UI][INFO] a.m:1 line\n");
        }
    }
}

// The file is 0600 in a 0700 folder, also when both were made earlier with wider modes; what the
// file held stays.
TEST(CorvexLogger, LogFileIsPrivateInAPrivateFolder) {
    struct {
        mode_t folder;
        std::optional<mode_t> file;  // none: no file yet
    } cases[] = {{0700, std::nullopt}, {0755, std::nullopt}, {0777, 0666}, {0750, 0644}, {0700, 0600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.folder));
        TempFolder dir;
        const auto folder = dir.path() / "logs";
        std::filesystem::create_directory(folder);
        const std::string path = log_file(folder.string());
        if (c.file) {
            std::ofstream(path) << "earlier\n";
            ASSERT_EQ(::chmod(path.c_str(), *c.file), 0);
        }
        ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
        Config config;
        config.folder = folder.string();
        {
            TestLogger t(config);
            EXPECT_TRUE(t.logger->hasFileOutput());
            t.logger->log(makeRecord(3, "a.m", 1, "UI", "line"));
        }
        EXPECT_EQ(modeOf(folder), mode_t(0700));
        EXPECT_EQ(modeOf(path), mode_t(0600));
        EXPECT_EQ(readFile(path), std::string(c.file ? "earlier\n" : "") + "[2024-03-05][14:07:09][UI][INFO] a.m:1 line\n");
    }
}

// A link in the log file's place is not followed: nothing is written through it.
TEST(CorvexLogger, LinkInTheLogFilesPlaceIsNotFollowed) {
    TempFolder dir;
    const auto target = dir.path() / "elsewhere.txt";
    std::ofstream(target) << "theirs";
    ::chmod(target.c_str(), 0644);
    std::filesystem::create_symlink(target, log_file(dir.path().string()));
    Config config;
    config.folder = dir.path().string();
    TestLogger t(config);
    EXPECT_FALSE(t.logger->hasFileOutput());
    t.logger->log(makeRecord(3, "a.m", 1, "UI", "line"));
    EXPECT_EQ(readFile(target), "theirs");
    EXPECT_EQ(modeOf(target), mode_t(0644));
    EXPECT_EQ(readAll(t.out), "[14:07][UI][INFO] a.m:1 line\n");
}

TEST(CorvexLogger, ProgramNameAndLogFile) {
    EXPECT_EQ(prog_name(), "CorvexFoundation_tests");
    EXPECT_EQ(log_file("/tmp/logs"), "/tmp/logs/CorvexFoundation_tests.log");
}

}  // namespace
