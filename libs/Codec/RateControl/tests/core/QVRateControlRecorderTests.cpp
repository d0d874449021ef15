#include <RateControl/QVRateControlRecorder.h>

#include <QVTestSupport/TempFolder.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

const std::string kHeader =
    "Time,Rtt,Raw Rtt,Smoothed Throughput,Raw Throughput,Decision,Previous Throughput,Updated Throughput\n";

// Row i: values whose shortest decimal forms are plain to write down.
void record(QVRateControlRecorder& r, int i) {
    r.recordTimeRttRawRttSmoothedThroughputRawThroughputDecisionPreviousThroughputUpdatedThroughput(
        600000000 + i, i + 0.5, i + 0.25, 1000 * i, 1000 * i + 0.75, static_cast<QVRateControlDecision>(i % 3),
        2000 * i, 2000 * i + 0.125);
}
std::string expectedRow(int i) {
    const std::string n = std::to_string(i);
    return std::to_string(600000000 + i) + "," + n + ".5," + n + ".25," + std::to_string(1000 * i) + "," +
           std::to_string(1000 * i) + ".75," + std::to_string(i % 3) + "," + std::to_string(2000 * i) + "," +
           std::to_string(2000 * i) + ".125\n";
}
std::string expectedFile(int rows, int from = 0) {
    std::string text = kHeader;
    for (int i = from; i < from + rows; ++i) text += expectedRow(i);
    return text;
}
std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
}

}  // namespace

TEST(QVRateControlRecorder, ExactBytes) {
    for (int rows : {0, 99, 100, 250}) {
        TempFolder folder;
        {
            QVRateControlRecorder recorder(folder.path());
            for (int i = 0; i < rows; ++i) record(recorder, i);
            EXPECT_EQ(recorder.recordCount(), static_cast<uint64_t>(rows));
            recorder.flush();
            EXPECT_EQ(readFile(folder.path() / "ratecontrol.txt"), expectedFile(rows)) << rows;
            // Private to the user, like the temporary file it was made as.
            EXPECT_EQ(std::filesystem::status(folder.path() / "ratecontrol.txt").permissions(),
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
                << rows;
        }
        EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"ratecontrol.txt"}) << rows;
    }
}

TEST(QVRateControlRecorder, ShortestRoundTripNumbers) {
    EXPECT_EQ(QVRateControlRecorder::lineForRow({0.1, 1e-05, 123456789.125, 1.0 / 3, 5e-324, 2, 1e21, 0}),
              "0.1,0.00001,123456789.125,0.3333333333333333,5e-324,2,1e+21,0\n");
    EXPECT_EQ(QVRateControlRecorder::lineForRow({600000000, 100000, -0.0000001, 1e-8, -2.5e22, 0, 0.1 + 0.2, -0.0}),
              "600000000,100000,-0.0000001,1e-08,-2.5e+22,0,0.30000000000000004,-0\n");
}

TEST(QVRateControlRecorder, FileAppearsAtTheHundredthRowWithoutFlush) {
    TempFolder folder;
    QVRateControlRecorder recorder(folder.path());
    for (int i = 0; i < 99; ++i) record(recorder, i);
    const auto path = folder.path() / "ratecontrol.txt";
    record(recorder, 99);
    // The background writer gets to it on its own.
    for (int i = 0; i < 500 && readFile(path) != expectedFile(100); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(readFile(path), expectedFile(100));
}

TEST(QVRateControlRecorder, BelowTheHundredthRowNothingIsWrittenBeforeFlush) {
    TempFolder folder;
    {
        QVRateControlRecorder recorder(folder.path());
        for (int i = 0; i < 99; ++i) record(recorder, i);
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "ratecontrol.txt"));
}

TEST(QVRateControlRecorder, RowsAfterAFlushAreAppendedByTheNext) {
    TempFolder folder;
    QVRateControlRecorder recorder(folder.path());
    for (int i = 0; i < 5; ++i) record(recorder, i);
    recorder.flush();
    for (int i = 5; i < 8; ++i) record(recorder, i);
    recorder.flush();
    EXPECT_EQ(readFile(recorder.filePath()), expectedFile(8));
}

TEST(QVRateControlRecorder, NewRecordingReplacesTheFileAndNeverFollowsALink) {
    TempFolder folder;
    const auto victim = folder.write("victim.txt", "keep me");
    std::filesystem::create_symlink(victim, folder.path() / "ratecontrol.txt");
    {
        QVRateControlRecorder first(folder.path());
        for (int i = 0; i < 3; ++i) record(first, i);
        first.flush();
    }
    EXPECT_EQ(readFile(victim), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(folder.path() / "ratecontrol.txt"));
    QVRateControlRecorder second(folder.path());
    record(second, 7);
    second.flush();
    EXPECT_EQ(readFile(second.filePath()), expectedFile(1, 7));
}

TEST(QVRateControlRecorder, MissingFolderLosesRowsButRecordingGoesOn) {
    TempFolder folder;
    QVRateControlRecorder recorder(folder.path() / "missing");
    for (int i = 0; i < 150; ++i) record(recorder, i);
    recorder.flush();
    EXPECT_EQ(recorder.recordCount(), 150u);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));
}
