#pragma once
// Helpers of the global tree's tests: error-level log lines (the crash reporter's in-memory log),
// draining the main run loop, and property-list shorthands.
#include <RuntimeSystem_v2/QVRuntimePlist.h>

#include <CorvexFoundation/QVCrashReporterLog.h>
#include <Platform/Base/RunLoop.h>
#include <QVTestSupport/MainLoopWait.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

// Error-level lines logged since construction.
class ErrorLines {
public:
    ErrorLines() { QVCrashReporterLogClear(); }
    // Lines ending with text (assertion lines end with their message).
    int count(std::string_view ending) const {
        const auto lines = QVCrashReporterLogLines();
        return int(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(ending); }));
    }
    int countContaining(std::string_view part) const {
        const auto lines = QVCrashReporterLogLines();
        return int(std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.find(part) != std::string::npos; }));
    }
    size_t total() const { return QVCrashReporterLogLines().size(); }
};

// Runs everything already posted to the main run loop (posts run in order).
inline bool drainMainLoop() {
    bool reached = false;
    Platform::RunLoop::main().post([&] { reached = true; });
    return runMainLoopUntil([&] { return reached; });
}

inline Platform::Plist::Value plistStrings(std::initializer_list<const char*> items) {
    Platform::Plist::Array array;
    for (const char* item : items) array.emplace_back(item);
    return Platform::Plist::Value(std::move(array));
}
