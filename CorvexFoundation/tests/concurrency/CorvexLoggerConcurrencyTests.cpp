#include <CorvexFoundation/CorvexLogBackend.h>

#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <cstdio>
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

TEST(CorvexLoggerConcurrency, ThreadsLeaveWholeLinesInBothOutputs) {
    constexpr int kThreads = 8;
    constexpr int kLines = 10000;
    TempFolder dir;
    FILE* out = std::tmpfile();
    ASSERT_TRUE(out);
    Options options;
    options.clock = [] { return LocalTime{2024, 3, 5, 14, 7, 9}; };
    options.standardOutput = out;
    Config config;
    config.folder = dir.path().string();
    config.standardOutput = true;
    auto logger = Logger::start(config, options);

    const std::string payload(120, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string fileName = "t" + std::to_string(t) + ".m";
            for (int i = 0; i < kLines; ++i) {
                logger->log(makeRecord(3, fileName.c_str(), static_cast<uint32_t>(i), "C", payload.c_str()));
            }
        });
    }
    for (auto& th : threads) th.join();
    expectWholeLines(lines(out), "[14:07][C][INFO] ", kThreads, kLines, payload);
    logger.reset();
    std::fclose(out);
    FILE* file = std::fopen(log_file(dir.path().string()).c_str(), "r");
    ASSERT_TRUE(file);
    expectWholeLines(lines(file), "[2024-03-05][14:07:09][C][INFO] ", kThreads, kLines, payload);
    std::fclose(file);
}

}  // namespace
