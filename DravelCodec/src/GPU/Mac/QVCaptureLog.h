#pragma once
// QVCaptureLog: where the capture library's lines go. With a path, lines are appended to that
// file (its folder is created 0700 when missing; the file is created 0600 and a link at the path
// is refused, never followed); without one, or when the file cannot be opened, they go to
// standard output. Starts and stops follow the peer's requests, so every line of the library
// counts against one process-wide budget of kLinesPerSecond; the first line let through after
// some were held back is preceded by "<n> similar lines suppressed". Thread-safe.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

class QVCaptureLog {
public:
    static constexpr int kLinesPerSecond = 10;

    // Lines to standard output; lives until the process exits.
    static QVCaptureLog& standardOutput();
    // Starts a fresh budget window with nothing held back (tests that read the lines).
    static void resetLineBudget();

    explicit QVCaptureLog(const std::filesystem::path& path = {});
    ~QVCaptureLog();
    QVCaptureLog(const QVCaptureLog&) = delete;
    QVCaptureLog& operator=(const QVCaptureLog&) = delete;

    // Writes the line and a line break, within the budget.
    void line(std::string_view text);
    // Whether lines go to the file.
    bool toFile() const { return file_ != nullptr; }

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
};
