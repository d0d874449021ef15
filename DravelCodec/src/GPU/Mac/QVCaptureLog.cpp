#include "QVCaptureLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <system_error>

namespace {

// The process-wide line budget: a window of one second on the steady clock.
std::mutex gBudgetMutex;
std::chrono::steady_clock::time_point gWindowStart;
int gLinesInWindow = 0;
uint64_t gHeldBack = 0;

// True when a line may be written now; *heldBack receives how many were held back before it.
bool admitLine(uint64_t* heldBack) {
    std::lock_guard lock(gBudgetMutex);
    const auto now = std::chrono::steady_clock::now();
    if (gLinesInWindow == 0 || now - gWindowStart >= std::chrono::seconds(1)) {
        gWindowStart = now;
        gLinesInWindow = 0;
    }
    if (gLinesInWindow >= QVCaptureLog::kLinesPerSecond) {
        ++gHeldBack;
        return false;
    }
    ++gLinesInWindow;
    *heldBack = gHeldBack;
    gHeldBack = 0;
    return true;
}

}  // namespace

void QVCaptureLog::resetLineBudget() {
    std::lock_guard lock(gBudgetMutex);
    gLinesInWindow = 0;
    gHeldBack = 0;
}

QVCaptureLog& QVCaptureLog::standardOutput() {
    static QVCaptureLog* const log = new QVCaptureLog();
    return *log;
}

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
    uint64_t heldBack = 0;
    if (!admitLine(&heldBack)) return;
    std::lock_guard lock(mutex_);
    std::FILE* out = file_ ? file_ : stdout;
    if (heldBack != 0) std::fprintf(out, "%llu similar lines suppressed\n", static_cast<unsigned long long>(heldBack));
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}
