#pragma once
// Counting the crash reporter log's lines (Error and Info lines with a file) that end with a text.
#include <CorvexFoundation/QVCrashReporterLog.h>

#include <string>
#include <string_view>

namespace qv_test {

inline int logLinesEndingWith(std::string_view text) {
    int found = 0;
    for (const std::string& line : QVCrashReporterLogLines())
        if (line.ends_with(text)) ++found;
    return found;
}

}  // namespace qv_test
