#pragma once
// QVCaptureLog: where a capture engine's lines go. With a path, lines are appended to that file
// (its folder is created 0700 when missing; the file is created 0600 and a link at the path is
// refused, never followed); without one, or when the file cannot be opened, they go to standard
// output. Thread-safe; shared by an engine and its compute back end.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

class QVCaptureLog {
public:
    explicit QVCaptureLog(const std::filesystem::path& path = {});
    ~QVCaptureLog();
    QVCaptureLog(const QVCaptureLog&) = delete;
    QVCaptureLog& operator=(const QVCaptureLog&) = delete;

    // Writes the line and a line break.
    void line(std::string_view text);
    // Whether lines go to the file.
    bool toFile() const { return file_ != nullptr; }

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
};
