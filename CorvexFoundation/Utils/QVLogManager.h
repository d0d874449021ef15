#pragma once
// Starts the log back end when the library is loaded (before the process's main) and keeps
// per-component levels in the user defaults; changed levels apply at the next launch. The log
// file is <log folder>/<executable name>.log, named by the back end's own helper so the manager
// reads the file that is written. Standard output carries the log when the process is started
// with "-logToStdout" or its user default "QVLogToStdout" is true (both read at start); without a
// log folder the process logs to standard output only. Every member is callable from any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern const char QVLogManagerComponentLevelsKey[];  // "QVLogManagerComponentLevels"
extern const char QViOSAppLogIdentifier[];           // "ios-app.log"
extern const char QVLogToStdoutArgument[];           // "-logToStdout"
extern const char QVLogToStdoutKey[];                // "QVLogToStdout"

namespace Platform {
class UserDefaults;
}

class QVLogManager {
public:
    // Runs the start-up sequence once per process: what the library's load-time hook calls with
    // the process's arguments (argv, the program name included).
    static void load(const std::vector<std::string>& arguments = {});
    static QVLogManager& sharedManager();
    // Whether standard output carries the log: the flag among the arguments (after the program
    // name), or the user default.
    static bool logsToStandardOutput(const std::vector<std::string>& arguments, const Platform::UserDefaults& defaults);
    // "Off", "Error", "Warn", "Info", "Debug", "Trace" for 0..5; none otherwise.
    static std::optional<std::string> nameForLevel(int level);

    void setLevelForComponent(int level, std::string_view component);
    // The stored level; 3 when none is stored.
    int levelForComponent(std::string_view component) const;
    // The last maxLength bytes of this process's log file; none when it is missing or unreadable.
    std::optional<std::vector<uint8_t>> tailDataWithMaxLength(uint64_t maxLength) const;

private:
    explicit QVLogManager(const std::vector<std::string>& arguments);
    // The start-up sequence itself: the manager, then the banner lines.
    static void start(const std::vector<std::string>& arguments);
    static QVLogManager& sharedManager(const std::vector<std::string>& arguments);
    static std::optional<std::filesystem::path> logDirPath();
    static std::optional<std::filesystem::path> logFilePath();
};
