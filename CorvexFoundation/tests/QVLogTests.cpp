#include <CorvexFoundation/QVCrashReporterLog.h>
#include <CorvexFoundation/QVFirstTimeKeys.h>
#include <CorvexFoundation/QVLog.h>

#include <gtest/gtest.h>

namespace {

std::string lastCrashLine() {
    auto lines = QVCrashReporterLogLines();
    return lines.empty() ? std::string() : lines.back();
}

TEST(QVLog, CrashReporterLogGetsLevelOneButNotLevelZero) {
    QVCrashReporterLogClear();
    QVLog(0, "zero %d", 0);
    EXPECT_TRUE(QVCrashReporterLogLines().empty());
    QVLogError("lost %@", std::string("connection"));
    EXPECT_EQ(lastCrashLine(), std::string(__FILE__) + " lost connection");
    __QVLog(3, "/src/QVHost.m", 9, nullptr, "%s=%d %@", "a", 1, "b");
    EXPECT_EQ(lastCrashLine(), "/src/QVHost.m a=1 b");
    __QVLog(2, nullptr, 0, "UI", "no file");
    EXPECT_EQ(lastCrashLine(), "(null) no file");
    // Component calls never reach the crash reporter's log.
    QVComponentLog("UI", "component %d", 1);
    __QVComponentLog("UI", "func", "component %d", 2);
    EXPECT_EQ(QVCrashReporterLogLines().size(), 3u);
}

// Debug and trace lines that the log's levels stop (the default) leave no copy in the crash
// reporter's log either.
TEST(QVLog, LinesTheLevelStopsStayOutOfTheCrashReporterLog) {
    QVCrashReporterLogClear();
    QVLogDebug("debug %d", 1);
    QVLogTrace("trace %d", 2);
    __QVLog(4, "/src/QVHost.m", 9, "UI", "debug %d", 3);
    EXPECT_TRUE(QVCrashReporterLogLines().empty());
    QVLogInfo("info %d", 4);
    EXPECT_EQ(QVCrashReporterLogLines().size(), 1u);
}

TEST(QVLog, FirstTimeForEachKey) {
    EXPECT_TRUE(QVLogFirstTimeFor("first-time test a"));
    EXPECT_FALSE(QVLogFirstTimeFor("first-time test a"));
    EXPECT_TRUE(QVLogFirstTimeFor("first-time test b"));
    EXPECT_FALSE(QVLogFirstTimeFor("first-time test a"));
    // Memory stays bounded: past the capacity, new keys are not remembered.
    QVFirstTimeKeys keys(2);
    EXPECT_TRUE(keys.firstTimeFor("a"));
    EXPECT_TRUE(keys.firstTimeFor("b"));
    EXPECT_TRUE(keys.firstTimeFor("c"));
    EXPECT_TRUE(keys.firstTimeFor("c"));
    EXPECT_FALSE(keys.firstTimeFor("a"));
    EXPECT_FALSE(keys.firstTimeFor("b"));
}

TEST(QVLog, CrashReporterLogIsBounded) {
    QVCrashReporterLogClear();
    for (size_t i = 0; i < kQVCrashReporterLogMaxLines + 5; ++i) QVLogInfo("line %zu", i);
    auto lines = QVCrashReporterLogLines();
    ASSERT_EQ(lines.size(), kQVCrashReporterLogMaxLines);
    EXPECT_EQ(lines.front(), std::string(__FILE__) + " line 5");
    QVLogInfo("%@", std::string(5000, 'y'));
    EXPECT_EQ(lastCrashLine().size(), kQVCrashReporterLogMaxLineBytes);
}

TEST(QVLog, AssertLogsOnlyWhenFalse) {
    QVCrashReporterLogClear();
    int calls = 0;
    QVLogAssert(++calls == 1, "not shown");
    EXPECT_TRUE(QVCrashReporterLogLines().empty());
    const int line = __LINE__ + 1;
    QVLogAssert(calls == 2, "count %d", calls);
    const std::string file = __FILE__;
    EXPECT_EQ(lastCrashLine(), file + " Assertion failure: calls == 2 in TestBody on line " + file + ":" +
                                   std::to_string(line) + ". count 1");
    EXPECT_EQ(calls, 1);
}

}  // namespace
