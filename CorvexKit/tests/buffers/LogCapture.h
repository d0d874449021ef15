#pragma once
// Error-level log lines reach the crash reporter's in-memory log as "<file> <message>": tests
// clear it before the action and look for the exact message afterwards.
#include <CorvexFoundation/QVCrashReporterLog.h>

#include <string>
#include <string_view>

struct LogCapture {
    LogCapture() { QVCrashReporterLogClear(); }
    // Lines whose message is exactly text.
    int count(std::string_view text) const {
        int found = 0;
        for (const std::string& line : QVCrashReporterLogLines()) {
            if (line.size() > text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0 &&
                line[line.size() - text.size() - 1] == ' ')
                ++found;
        }
        return found;
    }
    bool contains(std::string_view text) const { return count(text) > 0; }
    // A line holding part and ending with ending (assertions carry file paths and lines).
    bool containsLine(std::string_view part, std::string_view ending) const {
        for (const std::string& line : QVCrashReporterLogLines()) {
            if (line.find(part) != std::string::npos && line.size() >= ending.size() &&
                line.compare(line.size() - ending.size(), ending.size(), ending) == 0)
                return true;
        }
        return false;
    }
    bool empty() const { return QVCrashReporterLogLines().empty(); }
};
