#pragma once
// The crash reporter's log. Linux has no crash reporter to hand it to, so the latest lines are
// kept in a bounded in-memory ring (oldest dropped first) for a crash handler or a debugger to
// read. Thread-safe.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kQVCrashReporterLogMaxLines = 256;
constexpr size_t kQVCrashReporterLogMaxLineBytes = 1024;  // longer lines are cut

void QVCrashReporterLogAppend(std::string_view line);
std::vector<std::string> QVCrashReporterLogLines();
void QVCrashReporterLogClear();
