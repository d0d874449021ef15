#include "ApplicationVersions.h"

#include "Applications.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/SerialQueue.h>

#include <map>
#include <mutex>

namespace Platform::Workspace {

namespace {

// Paths come from local desktop entries and executables; past this many the table starts over.
constexpr size_t kMaxPaths = 4096;

struct Entry {
    std::optional<std::string> version;
    bool reading = false;
    std::optional<Clock::TimePoint> retryAt;  // set when the last read found nothing
    bool logged = false;
};

struct Versions {
    std::mutex lock;
    std::map<std::string, Entry> entries;
    uint64_t generation = 0;
    std::shared_ptr<SerialQueue> queue;
};

// Never destroyed: its queue may still be reading while the process exits.
Versions& versions() {
    static Versions& shared = *new Versions;
    return shared;
}

void finishRead(const std::string& path, uint64_t generation, std::optional<std::string> version) {
    auto& table = versions();
    bool logMissing = false;
    {
        std::lock_guard guard(table.lock);
        if (generation != table.generation) return;
        auto& entry = table.entries[path];
        entry.reading = false;
        if (version) {
            entry.version = std::move(version);
            entry.retryAt.reset();
        } else {
            entry.retryAt = Clock::shared()->deadlineAfter(kApplicationVersionRetryInterval);
            logMissing = !entry.logged;
            entry.logged = true;
        }
    }
    if (logMissing) QVLogInfo("No package version for %@", path);
    RunLoop::main().post([path] { notificationCenter().post(kApplicationVersionDidChangeNotification, nullptr, path); });
}

}  // namespace

std::optional<std::string> applicationVersion(const std::string& path) {
    if (path.empty()) return std::nullopt;
    // Taken before the table's lock: the back end's lock is never held inside it.
    auto backend = applicationsBackend();
    auto& table = versions();
    std::lock_guard guard(table.lock);
    if (table.entries.size() >= kMaxPaths && !table.entries.contains(path)) table.entries.clear();
    auto& entry = table.entries[path];
    if (entry.version) return entry.version;
    if (entry.reading) return std::nullopt;
    if (entry.retryAt) {
        const auto retryAt = *entry.retryAt;
        if (Clock::shared()->now() < retryAt) return std::nullopt;
    }
    if (!table.queue) table.queue = SerialQueue::create("QVApplicationVersions");
    entry.reading = table.queue->async([path, generation = table.generation, backend = std::move(backend)] {
        finishRead(path, generation, backend->versionOfApplicationAtPath(path));
    });
    return std::nullopt;
}

void forgetApplicationVersions() {
    auto& table = versions();
    std::lock_guard guard(table.lock);
    table.entries.clear();
    ++table.generation;
}

}  // namespace Platform::Workspace
