#include <Analytics/QVAnalytics.h>

#include <CorvexFoundation/QVLog.h>

#include <deque>
#include <mutex>

namespace {

struct Record {
    std::mutex mutex;
    std::deque<QVAnalytics::Event> events;
};

// Outlives exit-time destructors: a detached thread may still track while the process exits.
Record& record() {
    static Record* shared = new Record;
    return *shared;
}

}  // namespace

void QVAnalytics::trackEventAttributes(const std::string& event, const Platform::Plist::Dictionary& attributes) {
    QVLogInfo("Analytics event %@ %@", event, Platform::Plist::Value(attributes).description());
    Record& r = record();
    std::lock_guard lock(r.mutex);
    if (r.events.size() == kRecordCapacity) r.events.pop_front();
    r.events.push_back({event, attributes});
}

std::vector<QVAnalytics::Event> QVAnalytics::recordedEvents() {
    Record& r = record();
    std::lock_guard lock(r.mutex);
    return {r.events.begin(), r.events.end()};
}

void QVAnalytics::clearRecordedEvents() {
    Record& r = record();
    std::lock_guard lock(r.mutex);
    r.events.clear();
}
