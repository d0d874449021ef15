#pragma once
// Records every rate-control decision as a row of "ratecontrol.txt" in a folder the caller chooses
// (comma-separated, a header line of the eight column names, doubles in their shortest round-trip
// form (plain decimals from 1e-7 to 1e21), the decision as an integer). The file appears at the 100th row or at the first flush(),
// written whole to a fresh temporary file (mode 0600, never following a link) and renamed into
// place; later rows are appended. A background writer does all file work: record() only queues the row, and only
// rows not yet written are kept. record() may be called from one thread (the meter) while another
// calls flush(); both are safe together. Destruction writes rows still queued when the file exists.
#include <RateControl/QVRateControlTypes.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QVRateControlRecorder {
public:
    static constexpr const char* kFileName = "ratecontrol.txt";
    static constexpr uint64_t kFileThreshold = 100;  // rows before the file is first written
    using Row = std::array<double, 8>;               // the decision is the sixth value

    explicit QVRateControlRecorder(std::filesystem::path folder);
    ~QVRateControlRecorder();
    QVRateControlRecorder(const QVRateControlRecorder&) = delete;
    QVRateControlRecorder& operator=(const QVRateControlRecorder&) = delete;

    void recordTimeRttRawRttSmoothedThroughputRawThroughputDecisionPreviousThroughputUpdatedThroughput(
        double time, double rtt, double rawRtt, double smoothedThroughput, double rawThroughput,
        QVRateControlDecision decision, double previousThroughput, double updatedThroughput);
    // Writes the header (when the file does not exist yet) and every queued row; returns once they
    // are written.
    void flush();

    uint64_t recordCount() const;
    std::filesystem::path filePath() const { return folder_ / kFileName; }

    static const std::vector<std::string>& columnNames();
    // One line: the values joined by ",", then "\n".
    static std::string lineForRow(const Row& row);
    static std::string headerLine();

private:
    void writerLoop();
    // Writes text to the open file, or creates the file with the header first; false on failure.
    bool write(const std::string& rows);

    const std::filesystem::path folder_;
    mutable std::mutex mutex_;
    std::condition_variable wake_, written_;
    std::vector<Row> pending_;
    uint64_t recordCount_ = 0;
    uint64_t flushRequested_ = 0, flushDone_ = 0;
    bool stop_ = false;
    int fd_ = -1;  // writer thread only
    std::thread writer_;
};
