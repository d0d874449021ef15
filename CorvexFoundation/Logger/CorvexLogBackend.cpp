#include "CorvexLogBackend.h"

#include "CorvexLogger.h"

#include <Platform/Base/Folders.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <Platform/Base/ErrnoText.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvex_logger {
namespace {

constexpr const char* kOwnTarget = "corvex_logger::logger";

std::string baseName(std::string_view path) {
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string twoDigits(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// "[target][LEVEL] file:line message\n", shared by both layouts after their time stamp.
std::string recordTail(const Record& r) {
    std::string s;
    s.reserve(r.target.size() + r.message.size() + 48);
    s += '[';
    s += r.target;
    s += "][";
    s += levelName(r.level);
    s += "] ";
    if (r.file) s += *r.file;
    s += ':';
    s += std::to_string(r.line);
    s += ' ';
    s += r.message;
    s += '\n';
    return s;
}

}  // namespace

LocalTime systemLocalTime() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

uint32_t recordLevel(uint32_t callLevel) {
    if (callLevel == 0) return 3;
    return callLevel > 5 ? 5 : callLevel;
}

const char* levelName(uint32_t level) {
    switch (level) {
    case 1: return "ERROR";
    case 2: return "WARN";
    case 3: return "INFO";
    case 4: return "DEBUG";
    default: return "TRACE";
    }
}

void Config::set_component_level(std::string component, uint32_t level) {
    components[std::move(component)] = level;
}

uint32_t Config::maxLevel() const {
    uint32_t m = level;
    for (const auto& [name, l] : components) m = std::max(m, l);
    return m;
}

bool isValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t n;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

namespace {
std::string readProgName() {
    std::string name = baseName(Platform::executablePath());
    if (!name.empty() && isValidUtf8(name)) return name;
    return "CorvexApp";
}
}  // namespace

// The executable cannot change while the process runs, so the name is read once. Like the
// installed logger it is never destroyed: threads may still log while the process exits.
const std::string& prog_name() {
    static const std::string& name = *new std::string(readProgName());
    return name;
}

std::string log_file(const std::string& folder) {
    return (std::filesystem::path(folder) / (prog_name() + ".log")).string();
}

std::string previous_log_file(const std::string& logFile) {
    return logFile + ".1";
}

Record makeRecord(uint32_t level, const char* file, uint32_t line, const char* component, const char* message) {
    Record r;
    r.level = recordLevel(level);
    r.message = (message && isValidUtf8(message)) ? message : "** invalid log message string **";
    if (file && isValidUtf8(file)) r.file = baseName(file);
    r.target = (component && isValidUtf8(component)) ? std::string(component) : prog_name();
    r.line = line;
    return r;
}

std::string file_config(const Record& r, const LocalTime& t) {
    std::string s = "[" + std::to_string(t.year) + "-" + twoDigits(t.month) + "-" + twoDigits(t.day) + "][" +
                    twoDigits(t.hour) + ":" + twoDigits(t.minute) + ":" + twoDigits(t.second) + "]";
    return s + recordTail(r);
}

std::string stdout_config(const Record& r, const LocalTime& t) {
    return "[" + twoDigits(t.hour) + ":" + twoDigits(t.minute) + "]" + recordTail(r);
}

uint32_t filterLevel(const Config& config, std::string_view target) {
    std::string_view key = target;
    while (true) {
        auto it = config.components.find(key);
        if (it != config.components.end()) return it->second;
        size_t sep = key.rfind("::");
        if (sep == std::string_view::npos) return config.level;
        key = key.substr(0, sep);
    }
}

Logger::Logger(Config config, Options options) : config_(std::move(config)), options_(std::move(options)) {
    file_.layout = &file_config;
    standardOutput_.layout = &stdout_config;
}

Logger::~Logger() {
    if (file_.stream) std::fclose(file_.stream);
}

namespace {

// Narrows a folder with group or other permissions to 0700; false with errno set when it cannot.
bool makeFolderPrivate(const std::string& folder) {
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return (st.st_mode & 077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

// Whether fd is a regular file, narrowed to 0600 when it has wider modes; errno set when not.
bool isPrivateRegularFile(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    return (st.st_mode & 077) == 0 || ::fchmod(fd, 0600) == 0;
}

// The log file opened for appending: a regular file, never through a link, created 0600 and
// narrowed to 0600 when made earlier with wider modes. -1 with errno set on failure.
int openPrivateLogFd(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || isPrivateRegularFile(fd)) return fd;
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
}

// The same as a stream; null with errno set on failure.
FILE* openPrivateLogFile(const std::string& path) {
    const int fd = openPrivateLogFd(path);
    if (fd < 0) return nullptr;
    FILE* stream = ::fdopen(fd, "a");
    if (!stream) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return stream;
}

// Renames the log file to the previous file (replacing it) and narrows that to 0600, as the log
// is; false with errno set when the rename fails.
bool keepAsPreviousFile(const std::string& path) {
    const std::string previous = previous_log_file(path);
    if (::rename(path.c_str(), previous.c_str()) != 0) return false;
    const int fd = ::open(previous.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
        isPrivateRegularFile(fd);
        ::close(fd);
    }
    return true;
}

}  // namespace

std::unique_ptr<Logger> Logger::start(const Config& config, Options options) {
    std::unique_ptr<Logger> logger(new Logger(config, std::move(options)));
    FILE* out = logger->options_.standardOutput;
    FILE* err = logger->options_.standardError;
    bool removed = false;
    std::string path;
    if (config.folder) {
        path = log_file(*config.folder);
        logger->path_ = path;
        if (!makeFolderPrivate(*config.folder) && errno != ENOENT && err) {
            const int error = errno;
            std::fprintf(err, "Failed to setup logging: %s cannot be made private: %s\n", config.folder->c_str(),
                         QVErrnoText(error).c_str());
            std::fflush(err);
        }
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) {
            uint64_t size = std::filesystem::file_size(path, ec);
            if (!ec && size > logger->options_.maxFileSize) {
                removed = keepAsPreviousFile(path) || std::filesystem::remove(path, ec);
            }
            if (ec && out) {
                std::fprintf(out, "Error: failed to truncate log file: %s: %s\n", path.c_str(), ec.message().c_str());
                std::fflush(out);
            }
        }
        logger->file_.stream = openPrivateLogFile(path);
        struct stat st{};
        if (logger->file_.stream && ::fstat(::fileno(logger->file_.stream), &st) == 0)
            logger->file_.size = static_cast<uint64_t>(st.st_size);
        if (!logger->file_.stream && err) {
            const int error = errno;
            std::fprintf(err, "Failed to setup logging: %s: %s\n", path.c_str(), QVErrnoText(error).c_str());
            std::fflush(err);
        }
    }
    // Without a log file the lines go to standard output rather than nowhere.
    if (config.standardOutput || !logger->file_.stream) logger->standardOutput_.stream = out;
    if (removed && config.maxLevel() >= 3) logger->log(logger->sizeNotice());
    return logger;
}

Record Logger::sizeNotice() const {
    Record notice;
    notice.level = 3;
    notice.target = kOwnTarget;
    notice.message = path_ + " was truncated due to size";
    notice.file = baseName(__FILE__);
    notice.line = __LINE__;
    return notice;
}

bool Logger::setAside(Output& output) {
    if (path_.empty() || !keepAsPreviousFile(path_)) return false;
    const std::string previous = previous_log_file(path_);
    const int fd = openPrivateLogFd(path_);
    // The stream keeps its descriptor number: it now writes to the new file, and the previous
    // file's descriptor is closed.
    const bool swapped = fd >= 0 && ::dup3(fd, ::fileno(output.stream), O_CLOEXEC) >= 0;
    if (fd >= 0) ::close(fd);
    if (!swapped) ::rename(previous.c_str(), path_.c_str());
    return swapped;
}

void Logger::startAnewWhenTooLarge(Output& output, const LocalTime& time) {
    if (!output.size || *output.size <= options_.maxFileSize) return;
    if (std::fflush(output.stream) != 0 || (!setAside(output) && ::ftruncate(::fileno(output.stream), 0) != 0)) {
        // The file stays as it is: it grows rather than losing lines.
        clearerr(output.stream);
        return;
    }
    *output.size = 0;
    if (config_.maxLevel() < 3) return;
    const std::string notice = output.layout(sizeNotice(), time);
    if (std::fwrite(notice.data(), 1, notice.size(), output.stream) == notice.size()) *output.size += notice.size();
}

bool Logger::enabled(uint32_t level, std::string_view target) const {
    return level <= filterLevel(config_, target);
}

void Logger::log(const Record& record) {
    if (!enabled(record.level, record.target)) return;
    write(file_, record);
    write(standardOutput_, record);
}

void Logger::write(Output& output, const Record& record) {
    if (!output.stream) return;
    std::lock_guard<std::mutex> hold(output.lock);
    const LocalTime time = options_.clock();
    std::string line = output.layout(record, time);
    if (output.size) {
        startAnewWhenTooLarge(output, time);
        // No single line is larger than the whole file may be: it is cut at a character, keeping
        // its line feed.
        if (line.size() > options_.maxFileSize) {
            size_t cut = options_.maxFileSize > 0 ? options_.maxFileSize - 1 : 0;
            while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
            line.resize(cut);
            if (options_.maxFileSize > 0) line += '\n';
        }
    }
    bool ok = std::fwrite(line.data(), 1, line.size(), output.stream) == line.size();
    ok = std::fflush(output.stream) == 0 && ok;
    if (output.size) *output.size += line.size();
    if (!ok && options_.standardError) {
        int err = errno;
        std::fprintf(options_.standardError, "Failed to write log record [%s][%s] %s:%u %s: %s\n",
                     record.target.c_str(), levelName(record.level), record.file ? record.file->c_str() : "",
                     record.line, record.message.c_str(), QVErrnoText(err).c_str());
        clearerr(output.stream);
    }
}

namespace {
std::atomic<Logger*> gInstalled{nullptr};
}

Logger* installedLogger() {
    return gInstalled.load(std::memory_order_acquire);
}

bool installLogger(std::unique_ptr<Logger> logger) {
    Logger* expected = nullptr;
    if (!gInstalled.compare_exchange_strong(expected, logger.get(), std::memory_order_acq_rel)) return false;
    logger.release();  // lives until the process ends
    return true;
}

bool installedLoggerEnabled(uint32_t callLevel, const char* component) {
    const Logger* logger = installedLogger();
    if (!logger) return true;
    const std::string_view target = component && isValidUtf8(component) ? std::string_view(component) : prog_name();
    return logger->enabled(recordLevel(callLevel), target);
}

}  // namespace corvex_logger

using namespace corvex_logger;

struct CorvexLogger {
    Config config;
};

extern "C" {

CorvexLogger* corvex_logger_init(uint32_t level, const char* folder) {
    auto* logger = new CorvexLogger;
    logger->config.level = level;
    if (folder) {
        if (isValidUtf8(folder)) {
            logger->config.folder = folder;
        } else {
            std::fprintf(stderr, "Invalid log folder string\n");
        }
    }
    return logger;
}

void corvex_logger_set_comp_level(CorvexLogger* logger, const char* component, uint32_t level) {
    if (!logger || !component || !isValidUtf8(component)) return;
    logger->config.set_component_level(component, level);
}

void corvex_logger_set_stdout(CorvexLogger* logger, int enabled) {
    if (logger) logger->config.standardOutput = enabled != 0;
}

void corvex_logger_start(CorvexLogger* logger) {
    if (!logger) return;
    // Checked first so a second start never touches the running logger's file.
    if (installedLogger()) {
        std::fprintf(stderr, "Failed to setup logging: a logger is already installed\n");
        return;
    }
    if (!installLogger(Logger::start(logger->config))) {
        std::fprintf(stderr, "Failed to setup logging: a logger is already installed\n");
    }
}

void corvex_logger_free(CorvexLogger* logger) {
    delete logger;
}

void corvex_log(uint32_t level, const char* file, uint32_t line, const char* component, const char* message) {
    Logger* logger = installedLogger();
    // A record the level filters out is not made (its strings are copied and checked).
    if (!logger || !installedLoggerEnabled(level, component)) return;
    logger->log(makeRecord(level, file, line, component, message));
}

}  // extern "C"
