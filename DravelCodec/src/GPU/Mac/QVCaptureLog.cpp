#include "QVCaptureLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

QVCaptureLog::QVCaptureLog(const std::filesystem::path& path) {
    if (path.empty()) return;
    std::error_code ec;
    const auto folder = path.parent_path();
    if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        ::close(fd);
        return;
    }
    file_ = fdopen(fd, "a");
    if (!file_) ::close(fd);
}

QVCaptureLog::~QVCaptureLog() {
    if (file_) std::fclose(file_);
}

void QVCaptureLog::line(std::string_view text) {
    std::lock_guard lock(mutex_);
    std::FILE* out = file_ ? file_ : stdout;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}
