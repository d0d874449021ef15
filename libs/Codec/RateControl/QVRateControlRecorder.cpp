#include "QVRateControlRecorder.h"

#include <Platform/Base/AtomicFile.h>
#include <Platform/Base/Thread.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The fewest digits that read back as the same double: plain decimals between 1e-7 and 1e21,
// exponent form outside.
void appendNumber(std::string& out, double value) {
    char buffer[400];
    const double magnitude = std::fabs(value);
    const bool plain = magnitude == 0 || (magnitude >= 1e-7 && magnitude < 1e21);
    auto result = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                        : std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

QVRateControlRecorder::QVRateControlRecorder(std::filesystem::path folder) : folder_(std::move(folder)) {
    writer_ = std::thread([this] { writerLoop(); });
}

QVRateControlRecorder::~QVRateControlRecorder() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    writer_.join();
    if (fd_ >= 0) ::close(fd_);
}

const std::vector<std::string>& QVRateControlRecorder::columnNames() {
    static const std::vector<std::string> names{"Time",     "Rtt",         "Raw Rtt", "Smoothed Throughput",
                                                "Raw Throughput", "Decision", "Previous Throughput",
                                                "Updated Throughput"};
    return names;
}

std::string QVRateControlRecorder::headerLine() {
    std::string line;
    for (size_t i = 0; i < columnNames().size(); ++i) {
        if (i) line += ',';
        line += columnNames()[i];
    }
    return line + "\n";
}

std::string QVRateControlRecorder::lineForRow(const Row& row) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
        if (i) line += ',';
        if (i == 5) line += std::to_string(static_cast<uint64_t>(row[i]));
        else appendNumber(line, row[i]);
    }
    return line + "\n";
}

void QVRateControlRecorder::recordTimeRttRawRttSmoothedThroughputRawThroughputDecisionPreviousThroughputUpdatedThroughput(
    double time, double rtt, double rawRtt, double smoothedThroughput, double rawThroughput,
    QVRateControlDecision decision, double previousThroughput, double updatedThroughput) {
    bool due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(Row{time, rtt, rawRtt, smoothedThroughput, rawThroughput, static_cast<double>(decision),
                               previousThroughput, updatedThroughput});
        due = ++recordCount_ >= kFileThreshold;
    }
    if (due) wake_.notify_one();
}

void QVRateControlRecorder::flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t request = ++flushRequested_;
    wake_.notify_one();
    written_.wait(lock, [&] { return flushDone_ >= request; });
}

uint64_t QVRateControlRecorder::recordCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return recordCount_;
}

bool QVRateControlRecorder::write(const std::string& rows) {
    if (fd_ >= 0) return writeAll(fd_, rows);
    // A fresh file of our own, complete before it takes the name (a link there is replaced,
    // never followed); later rows are appended to it.
    const std::string text = headerLine() + rows;
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (!Platform::writeFileAtomically(filePath(), bytes, {.mode = 0600, .sync = false})) return false;
    const int fd = ::open(filePath().c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);  // replaced meanwhile by something else: later rows are lost
        return false;
    }
    fd_ = fd;
    return true;
}

void QVRateControlRecorder::writerLoop() {
    Platform::setCurrentThreadName("QVRateControlRecorder");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] {
            return stop_ || flushRequested_ > flushDone_ || (recordCount_ >= kFileThreshold && !pending_.empty());
        });
        const bool stopping = stop_;
        const uint64_t flushTo = flushRequested_;
        const bool flushing = flushTo > flushDone_;
        std::vector<Row> rows;
        rows.swap(pending_);
        lock.unlock();
        if (!(stopping && fd_ < 0 && !flushing) && (flushing || !rows.empty())) {
            std::string text;
            for (const Row& row : rows) text += lineForRow(row);
            // A file that cannot be written loses these rows; recording goes on.
            write(text);
        }
        lock.lock();
        if (flushing) {
            flushDone_ = flushTo;
            written_.notify_all();
        }
        if (stopping && pending_.empty()) return;
    }
}
