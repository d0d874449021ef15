#pragma once
// The log back end behind the C interface of CorvexLogger.h: configuration, the level filter,
// the two line layouts and the outputs (log file and standard output).
//
// The log is private: the file is opened without following a link, created 0600 (one made
// earlier with wider modes is narrowed to 0600) in a folder narrowed to 0700. Standard output
// carries the lines only when the configuration asks for it, or when there is no log file.
//
// A Logger is built by Logger::start and is immutable afterwards apart from its outputs, each of
// which has its own lock: a record is formatted, written with its line feed and flushed under
// that lock, so lines never interleave. The process-wide logger is installed once and lives
// until the process ends. Tests build private Loggers with their own clock and streams.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvex_logger {

// A log file larger than this is set aside when logging starts; one of exactly this size stays.
// While logging, the same holds at every line: the file that has grown past it is set aside and a
// new one starts, with the same notice first, so it never passes it by more than one line (no
// line is longer than this). Sizes are this writer's count: other processes appending to the file
// are not counted.
//
// Setting aside keeps one previous file: the log file becomes previous_log_file (replacing the one
// kept before, 0600 like the log) and a new log file begins. Where it cannot be renamed, the file
// is emptied in place (at start, removed), so the limit holds either way.
constexpr uint64_t kMaxLogFileSize = 10485760;

// Broken-down local time (month 1-12).
struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
using LocalTimeSource = std::function<LocalTime()>;
LocalTime systemLocalTime();

// Records carry 1 Error .. 5 Trace; the levels of calls map 0 to Info, above 5 to Trace.
uint32_t recordLevel(uint32_t callLevel);
// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE" for a record level.
const char* levelName(uint32_t recordLevel);

struct Record {
    uint32_t level = 3;  // record level, 1..5
    std::string target;
    std::string message;
    std::optional<std::string> file;  // last path component only
    uint32_t line = 0;
};

struct Config {
    uint32_t level = 3;
    std::optional<std::string> folder;  // none: standard output only
    bool standardOutput = false;        // mirror every line on standard output
    std::map<std::string, uint32_t, std::less<>> components;

    void set_component_level(std::string component, uint32_t level);
    // The highest of the default level and every component level.
    uint32_t maxLevel() const;
};

// The executable's file name when known and valid UTF-8, else "CorvexApp".
const std::string& prog_name();
// The log file of this process in a folder: folder/<prog_name>.log.
std::string log_file(const std::string& folder);
// Where the log file's previous contents are kept when it reaches the limit: "<log file>.1".
std::string previous_log_file(const std::string& logFile);

bool isValidUtf8(std::string_view text);

// The record built from a log call's C arguments (invalid UTF-8 handled as documented in
// CorvexLogger.h; a null or invalid component falls back to the program name).
Record makeRecord(uint32_t level, const char* file, uint32_t line, const char* component, const char* message);

std::string file_config(const Record& record, const LocalTime& time);
std::string stdout_config(const Record& record, const LocalTime& time);

// The level filter: the target's own entry, else that of each "::"-separated prefix from the
// longest down, else the default level. Filters above 5 let everything through.
uint32_t filterLevel(const Config& config, std::string_view target);

struct Options {
    LocalTimeSource clock = systemLocalTime;
    FILE* standardOutput = stdout;  // the standard-output output and the back end's notices
    FILE* standardError = stderr;   // failed writes
    uint64_t maxFileSize = kMaxLogFileSize;
};

class Logger {
public:
    // Sets an oversized log file aside, opens the log file for appending and builds the outputs.
    // When the file cannot be opened, "Failed to setup logging: ..." goes to standard error and
    // the logger writes to standard output only.
    static std::unique_ptr<Logger> start(const Config& config, Options options = {});
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    bool enabled(uint32_t recordLevel, std::string_view target) const;
    // Filters, then writes to the file output and to the standard-output output.
    void log(const Record& record);
    bool hasFileOutput() const { return file_.stream != nullptr; }
    bool hasStandardOutput() const { return standardOutput_.stream != nullptr; }

private:
    struct Output {
        std::mutex lock;
        FILE* stream = nullptr;
        std::string (*layout)(const Record&, const LocalTime&) = nullptr;
        std::optional<uint64_t> size;  // the file output's bytes, kept under the size limit
    };
    Logger(Config config, Options options);
    void write(Output& output, const Record& record);
    // With the output's lock held: a file grown past the limit is set aside and a new one starts
    // with the size notice.
    void startAnewWhenTooLarge(Output& output, const LocalTime& time);
    // With the output's lock held: the log file becomes the previous file and the output's stream
    // writes to a new log file. False, with nothing changed, when either step fails.
    bool setAside(Output& output);
    Record sizeNotice() const;

    Config config_;
    Options options_;
    std::string path_;  // the log file
    Output file_;
    Output standardOutput_;
};

// The process-wide logger; nullptr before start.
Logger* installedLogger();
// Installs a logger once; false (and the logger is destroyed) when one is installed already.
bool installLogger(std::unique_ptr<Logger> logger);

// Whether the installed logger writes a record of this call level under this component (null:
// the program's target); true before any logger is installed.
bool installedLoggerEnabled(uint32_t callLevel, const char* component);

}  // namespace corvex_logger
