#pragma once
// Usage analytics facade: one shared instance behind static members. Every event goes to the
// usage reporter (unless analytics is disabled) and to the channel service given at boot, which
// forwards it to a connected tablet. The usage reporter keeps events on the machine: each event
// it takes is logged and recorded in memory (the most recent kRecordCapacity); nothing is sent
// anywhere else.
//
// Any thread. The flags are atomic; the process's once-keys sit under a lock that tracking only
// tries (a busy lock skips the once bookkeeping rather than waiting).
#include <Analytics/QVAnalyticsService.h>

#include <Platform/PropertyList/PlistValue.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* QVAnalyticsDisabledKey = "QVAnalyticsDisabled";
inline constexpr const char* QVAnalyticsDebugModeKey = "QVAnalyticsDebugMode";

class QVAnalytics {
public:
    using Attributes = std::optional<Platform::Plist::Dictionary>;

    struct Event {
        std::string name;
        Platform::Plist::Dictionary attributes;
    };
    static constexpr size_t kRecordCapacity = 1000;

    // Boot: keeps the service, then applies the stored flags through the setters (disabled
    // first), which forwards them to it and writes them back to the defaults.
    static void initializeWithAnalyticsService(std::shared_ptr<QVAnalyticsService> service);

    // Whether the service's channel is connected (false without a service).
    static bool isConnected();
    // Stored in QVAnalyticsDisabled / QVAnalyticsDebugMode and forwarded to the service.
    static bool isDisabled();
    static void setDisabled(bool disabled);
    // The service's flag; false before the service exists.
    static bool isDebugMode();
    static void setDebugMode(bool debugMode);

    static void trackEventAttributes(const std::string& name, const Attributes& attributes = std::nullopt);
    // Only while connected; reported once per process (to the reporter) and once per connection
    // (to the tablet) for name + identifier.
    static void trackOnceEventAttributesIdentifier(const std::string& name, const Attributes& attributes,
                                                   const std::string& identifier);
    static void trackEventAttributesOnlyWhenConnectedOnceForIdentifier(const std::string& name,
                                                                       const Attributes& attributes,
                                                                       bool onlyWhenConnected,
                                                                       const std::optional<std::string>& identifier);

    // The usage reporter's record, oldest first.
    static std::vector<Event> recordedEvents();
    static void clearRecordedEvents();

    // Tests: drops the service, the once-keys and the record, and reads the flags from the
    // defaults again.
    static void resetForTesting();
};

// "ANALYTICS[TRAK] name:attributes" (or "[ONCE]", or without ":attributes"): the debug line.
std::string QVAnalyticsDebugLine(const std::string& name, const QVAnalytics::Attributes& attributes, bool once);
