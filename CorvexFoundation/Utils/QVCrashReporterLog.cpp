#include "QVCrashReporterLog.h"

#include <deque>
#include <mutex>

namespace {
struct Ring {
    std::mutex lock;
    std::deque<std::string> lines;
};

Ring& ring() {
    static Ring* r = new Ring;  // never destroyed: log calls may come during static destruction
    return *r;
}
}  // namespace

void QVCrashReporterLogAppend(std::string_view line) {
    if (line.size() > kQVCrashReporterLogMaxLineBytes) line = line.substr(0, kQVCrashReporterLogMaxLineBytes);
    Ring& r = ring();
    std::lock_guard<std::mutex> hold(r.lock);
    if (r.lines.size() == kQVCrashReporterLogMaxLines) r.lines.pop_front();
    r.lines.emplace_back(line);
}

std::vector<std::string> QVCrashReporterLogLines() {
    Ring& r = ring();
    std::lock_guard<std::mutex> hold(r.lock);
    return {r.lines.begin(), r.lines.end()};
}

void QVCrashReporterLogClear() {
    Ring& r = ring();
    std::lock_guard<std::mutex> hold(r.lock);
    r.lines.clear();
}
