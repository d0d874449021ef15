#include "QVLogManager.h"

#include "QVAppIdentity.h"
#include "QVLog.h"

#include <CorvexFoundation/CorvexLogBackend.h>
#include <CorvexFoundation/CorvexLogger.h>

#include <Platform/Base/UserDefaults.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>

using Platform::Plist::Dictionary;

const char QVLogManagerComponentLevelsKey[] = "QVLogManagerComponentLevels";
const char QViOSAppLogIdentifier[] = "ios-app.log";
const char QVLogToStdoutArgument[] = "-logToStdout";
const char QVLogToStdoutKey[] = "QVLogToStdout";

namespace {

constexpr uint32_t kDefaultLevel = 3;

const char* levelNameOrNull(const std::optional<std::string>& name) {
    return name ? name->c_str() : nullptr;
}

}  // namespace

std::optional<std::string> QVLogManager::nameForLevel(int level) {
    static const char* const names[] = {"Off", "Error", "Warn", "Info", "Debug", "Trace"};
    if (level < 0 || level > 5) return std::nullopt;
    return names[level];
}

std::optional<std::filesystem::path> QVLogManager::logDirPath() {
    return QVCachesSubDirectoryFilePath("", "");
}

std::optional<std::filesystem::path> QVLogManager::logFilePath() {
    auto folder = logDirPath();
    if (!folder) return std::nullopt;
    return std::filesystem::path(corvex_logger::log_file(folder->string()));
}

bool QVLogManager::logsToStandardOutput(const std::vector<std::string>& arguments,
                                        const Platform::UserDefaults& defaults) {
    if (arguments.size() > 1 && std::find(arguments.begin() + 1, arguments.end(), QVLogToStdoutArgument) != arguments.end())
        return true;
    return defaults.boolForKey(QVLogToStdoutKey);
}

QVLogManager::QVLogManager(const std::vector<std::string>& arguments) {
    auto folder = logDirPath();
    // The system log: standard error here, never the log file.
    std::string notice = QVStringWithFormat("Log folder: %@ Level: %u\n", folder ? folder->c_str() : nullptr, kDefaultLevel);
    std::fputs(notice.c_str(), stderr);

    CorvexLogger* config = corvex_logger_init(kDefaultLevel, folder ? folder->c_str() : nullptr);
    auto& defaults = Platform::UserDefaults::standard();
    corvex_logger_set_stdout(config, logsToStandardOutput(arguments, defaults));
    std::vector<std::string> texts;
    if (auto levels = defaults.dictionaryForKey(QVLogManagerComponentLevelsKey)) {
        for (const auto& [component, value] : *levels) {
            auto level = value.int64Value();
            if (!level || *level < 0 || *level > UINT32_MAX) continue;
            corvex_logger_set_comp_level(config, component.c_str(), static_cast<uint32_t>(*level));
            texts.push_back(QVStringWithFormat("component '%@' set to %@(%i)", component,
                                               levelNameOrNull(nameForLevel(static_cast<int>(*level))), *level));
        }
    }
    corvex_logger_start(config);
    corvex_logger_free(config);
    for (const auto& text : texts) QVLog(3, "%@", text);
}

QVLogManager& QVLogManager::sharedManager() {
    return sharedManager({});
}

QVLogManager& QVLogManager::sharedManager(const std::vector<std::string>& arguments) {
    static QVLogManager* manager = new QVLogManager(arguments);  // lives as long as the process
    return *manager;
}

void QVLogManager::load(const std::vector<std::string>& arguments) {
    static std::once_flag once;
    std::call_once(once, [&] { start(arguments); });
}

void QVLogManager::start(const std::vector<std::string>& arguments) {
    sharedManager(arguments);
    QVLog(3, "=====================================");
    QVLog(3, " %@ Version: %@ [ %@ ]", QVAppName(), QVVersionString(), QVPlatformString());
    QVLog(3, "=====================================");
    QVLog(3, "QVLog [ON]");
}

void QVLogManager::setLevelForComponent(int level, std::string_view component) {
    auto& defaults = Platform::UserDefaults::standard();
    Dictionary levels = defaults.dictionaryForKey(QVLogManagerComponentLevelsKey).value_or(Dictionary{});
    levels[std::string(component)] = static_cast<uint32_t>(level);
    defaults.setObjectForKey(levels, QVLogManagerComponentLevelsKey);
    defaults.synchronize();
    QVLog(3, "component '%@' set to %@(%i) for next launch of app", component, levelNameOrNull(nameForLevel(level)),
          level);
}

int QVLogManager::levelForComponent(std::string_view component) const {
    auto levels = Platform::UserDefaults::standard().dictionaryForKey(QVLogManagerComponentLevelsKey);
    if (!levels) return kDefaultLevel;
    auto it = levels->find(std::string(component));
    if (it == levels->end()) return kDefaultLevel;
    return static_cast<int>(it->second.int64Value().value_or(kDefaultLevel));
}

std::optional<std::vector<uint8_t>> QVLogManager::tailDataWithMaxLength(uint64_t maxLength) const {
    auto path = logFilePath();
    std::error_code ec;
    if (!path || !std::filesystem::exists(*path, ec)) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
        QVLogError("logFileHandle is nil");
        return std::nullopt;
    }
    in.seekg(0, std::ios::end);
    auto size = static_cast<uint64_t>(in.tellg());
    uint64_t start = size > maxLength ? size - maxLength : 0;
    in.seekg(static_cast<std::streamoff>(start));
    std::vector<uint8_t> data(size - start);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<size_t>(in.gcount()));
    return data;
}

namespace {
// Logging starts when the library is loaded, before the process's own code runs; a failure here
// must never stop the process. glibc hands a shared library's initialisers the process's
// arguments.
__attribute__((constructor)) void startLoggingOnLoad(int argc, char** argv, char**) {
    try {
        std::vector<std::string> arguments;
        for (int i = 0; argv && i < argc && argv[i]; ++i) arguments.emplace_back(argv[i]);
        QVLogManager::load(arguments);
    } catch (...) {
        std::fputs("Failed to setup logging\n", stderr);
    }
}
}  // namespace
