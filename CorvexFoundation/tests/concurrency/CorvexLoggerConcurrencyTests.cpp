#include <CorvexFoundation/CorvexLogBackend.h>

#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace corvex_logger;

namespace {

std::vector<std::string> lines(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::vector<std::string> out;
    std::string cur;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(c);
        }
    }
    EXPECT_TRUE(cur.empty()) << "unterminated tail: " << cur;
    return out;
}

// Every line must be one whole record: its own prefix, thread, index and full payload.
void expectWholeLines(const std::vector<std::string>& got, const std::string& prefix, int threads, int perThread,
                      const std::string& payload) {
    ASSERT_EQ(got.size(), static_cast<size_t>(threads * perThread));
    std::set<std::pair<int, int>> seen;
    for (const std::string& line : got) {
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        int thread = -1, index = -1;
        char rest[256] = {};
        ASSERT_EQ(std::sscanf(line.c_str() + prefix.size(), "t%d.m:%d %255s", &thread, &index, rest), 3) << line;
        ASSERT_EQ(rest, payload) << line;
        seen.insert({thread, index});
    }
    EXPECT_EQ(seen.size(), got.size());
}

// Each of `threads` threads logs `perThread` records of target C from file t<thread>.m, line i.
void logFromThreads(Logger& logger, int threads, int perThread, const std::string& payload) {
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            const std::string fileName = "t" + std::to_string(t) + ".m";
            for (int i = 0; i < perThread; ++i)
                logger.log(makeRecord(3, fileName.c_str(), static_cast<uint32_t>(i), "C", payload.c_str()));
        });
    }
    for (auto& thread : running) thread.join();
}

TEST(CorvexLoggerConcurrency, ThreadsLeaveWholeLinesInBothOutputs) {
    constexpr int kThreads = 8;
    constexpr int kLines = 10000;
    TempFolder dir;
    FILE* out = std::tmpfile();
    ASSERT_TRUE(out);
    Options options;
    options.clock = [] { return LocalTime{2024, 3, 5, 14, 7, 9}; };
    options.standardOutput = out;
    options.maxFileSize = UINT64_MAX;  // every line stays in the file to be checked
    Config config;
    config.folder = dir.path().string();
    config.standardOutput = true;
    auto logger = Logger::start(config, options);

    const std::string payload(120, 'x');
    logFromThreads(*logger, kThreads, kLines, payload);
    expectWholeLines(lines(out), "[14:07][C][INFO] ", kThreads, kLines, payload);
    logger.reset();
    std::fclose(out);
    FILE* file = std::fopen(log_file(dir.path().string()).c_str(), "r");
    ASSERT_TRUE(file);
    expectWholeLines(lines(file), "[2024-03-05][14:07:09][C][INFO] ", kThreads, kLines, payload);
    std::fclose(file);
}

// Threads logging past the file's limit: the file starts anew under the output's lock, so it stays
// within the limit and a line, and holds only whole lines, the last of them the last one written.
TEST(CorvexLoggerConcurrency, FileStartsAnewWithWholeLinesUnderTheLimit) {
    constexpr int kThreads = 4;
    constexpr int kLines = 5000;
    constexpr uint64_t kLimit = 64 * 1024;
    TempFolder dir;
    Options options;
    options.clock = [] { return LocalTime{2024, 3, 5, 14, 7, 9}; };
    options.maxFileSize = kLimit;
    Config config;
    config.folder = dir.path().string();
    auto logger = Logger::start(config, options);
    const std::string payload(60, 'x');
    logFromThreads(*logger, kThreads, kLines, payload);
    logger->log(makeRecord(3, "end.m", 1, "C", "end"));
    logger.reset();
    const std::string path = log_file(dir.path().string());
    EXPECT_LE(std::filesystem::file_size(path), kLimit + 100);  // the limit and one line at most
    FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_TRUE(file);
    auto got = lines(file);
    std::fclose(file);
    ASSERT_GE(got.size(), 3u);
    EXPECT_NE(got.front().find(" was truncated due to size"), std::string::npos) << got.front();
    EXPECT_EQ(got.back(), "[2024-03-05][14:07:09][C][INFO] end.m:1 end");
    got.erase(got.begin());
    got.pop_back();
    for (const std::string& line : got) {
        int thread = -1, index = -1;
        char rest[128] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "[2024-03-05][14:07:09][C][INFO] t%d.m:%d %127s", &thread, &index, rest), 3)
            << line;
        ASSERT_EQ(rest, payload) << line;
    }
}

}  // namespace
