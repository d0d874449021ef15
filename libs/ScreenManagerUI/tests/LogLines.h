#pragma once
// Reading back what was logged: every line of level 1 and above reaches the crash reporter's
// in-memory log as "<file> <message>".
#include <CorvexFoundation/QVCrashReporterLog.h>

#include <string>

// Lines of the log whose text ends with `ending`.
inline int logLinesEndingWith(const std::string& ending) {
    int found = 0;
    for (const auto& line : QVCrashReporterLogLines()) {
        if (line.size() >= ending.size() && line.compare(line.size() - ending.size(), ending.size(), ending) == 0) ++found;
    }
    return found;
}
