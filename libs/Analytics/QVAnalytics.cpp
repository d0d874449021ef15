#include <Analytics/QVAnalytics.h>

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/UserDefaults.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <set>

namespace {

namespace Plist = Platform::Plist;

struct Facade {
    Facade() { readFlags(); }
    void readFlags() {
        auto& defaults = Platform::UserDefaults::standard();
        disabled.store(defaults.boolForKey(QVAnalyticsDisabledKey));
        debugMode.store(defaults.boolForKey(QVAnalyticsDebugModeKey));
    }
    std::shared_ptr<QVAnalyticsService> currentService() {
        std::lock_guard guard(serviceLock);
        return service;
    }

    std::mutex serviceLock;
    std::shared_ptr<QVAnalyticsService> service;
    std::atomic<bool> disabled{false};
    std::atomic<bool> debugMode{false};
    std::mutex onceLock;
    std::set<std::string, std::less<>> onceKeys;
    std::mutex recordLock;
    std::deque<QVAnalytics::Event> record;
    std::atomic<bool> toldNoService{false};
};

// Outlives exit-time destructors: a detached thread may still track while the process exits.
Facade& facade() {
    static Facade* shared = new Facade;
    return *shared;
}

// The usage reporter: logs and records the event.
void report(const std::string& name, const QVAnalytics::Attributes& attributes) {
    const Plist::Dictionary values = attributes.value_or(Plist::Dictionary{});
    QVLogInfo("Analytics event %@ %@", name, Plist::Value(values).description());
    Facade& f = facade();
    std::lock_guard lock(f.recordLock);
    if (f.record.size() == QVAnalytics::kRecordCapacity) f.record.pop_front();
    f.record.push_back({name, values});
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string QVAnalyticsDebugLine(const std::string& name, const QVAnalytics::Attributes& attributes, bool once) {
    std::string line = once ? "ANALYTICS[ONCE]" : "ANALYTICS[TRAK]";
    if (!attributes) return line + " " + name;
    std::string text = Plist::Value(*attributes).description();
    replaceAll(text, "\n", "");
    replaceAll(text, "    ", " ");
    return line + " " + name + ":" + text;
}

void QVAnalytics::initializeWithAnalyticsService(std::shared_ptr<QVAnalyticsService> service) {
    Facade& f = facade();
    {
        std::lock_guard guard(f.serviceLock);
        f.service = std::move(service);
    }
    setDisabled(f.disabled.load());
    setDebugMode(f.debugMode.load());
}

bool QVAnalytics::isConnected() {
    auto service = facade().currentService();
    return service && service->channel() && service->channel()->isConnected();
}

bool QVAnalytics::isDisabled() {
    return facade().disabled.load();
}

void QVAnalytics::setDisabled(bool disabled) {
    Facade& f = facade();
    f.disabled.store(disabled);
    if (auto service = f.currentService()) service->setDisabled(disabled);
    Platform::UserDefaults::standard().setObjectForKey(Plist::Value(disabled), QVAnalyticsDisabledKey);
}

bool QVAnalytics::isDebugMode() {
    auto service = facade().currentService();
    return service && service->isDebugMode();
}

void QVAnalytics::setDebugMode(bool debugMode) {
    Facade& f = facade();
    f.debugMode.store(debugMode);
    if (auto service = f.currentService()) service->setDebugMode(debugMode);
    Platform::UserDefaults::standard().setObjectForKey(Plist::Value(debugMode), QVAnalyticsDebugModeKey);
}

void QVAnalytics::trackEventAttributes(const std::string& name, const Attributes& attributes) {
    trackEventAttributesOnlyWhenConnectedOnceForIdentifier(name, attributes, false, std::nullopt);
}

void QVAnalytics::trackOnceEventAttributesIdentifier(const std::string& name, const Attributes& attributes,
                                                     const std::string& identifier) {
    trackEventAttributesOnlyWhenConnectedOnceForIdentifier(name, attributes, true, identifier);
}

void QVAnalytics::trackEventAttributesOnlyWhenConnectedOnceForIdentifier(const std::string& name,
                                                                         const Attributes& attributes,
                                                                         bool onlyWhenConnected,
                                                                         const std::optional<std::string>& identifier) {
    Facade& f = facade();
    const auto service = f.currentService();
    QVLogAssertText(!name.empty(), "eventName", "eventName is nil");
    // Events come before the boot gives the channel service (the first-time flow's panes): only
    // the usage reporter hears them, which is said once.
    if (!service && !f.toldNoService.exchange(true))
        QVLogInfo("No analytics service before the boot: events go to the usage reporter only");
    if (onlyWhenConnected && !(service && service->channel() && service->channel()->isConnected())) return;

    bool repeat = false;
    if (identifier) {
        std::unique_lock lock(f.onceLock, std::try_to_lock);
        // A busy lock skips the bookkeeping: the event counts as new.
        if (lock.owns_lock()) repeat = !f.onceKeys.insert(name + *identifier).second;
    }
    if (!repeat && !f.disabled.load()) report(name, attributes);
    if (service) service->trackEventAttributesOnceIdentifier(name, attributes, identifier);
    if (!repeat && service && service->isDebugMode())
        QVLogInfo("%@", QVAnalyticsDebugLine(name, attributes, identifier.has_value()));
}

std::vector<QVAnalytics::Event> QVAnalytics::recordedEvents() {
    Facade& f = facade();
    std::lock_guard lock(f.recordLock);
    return {f.record.begin(), f.record.end()};
}

void QVAnalytics::clearRecordedEvents() {
    Facade& f = facade();
    std::lock_guard lock(f.recordLock);
    f.record.clear();
}

void QVAnalytics::resetForTesting() {
    Facade& f = facade();
    {
        std::lock_guard guard(f.serviceLock);
        f.service.reset();
    }
    {
        std::lock_guard guard(f.onceLock);
        f.onceKeys.clear();
    }
    clearRecordedEvents();
    f.toldNoService.store(false);
    f.readFlags();
}
