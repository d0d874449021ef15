#pragma once
// Usage analytics facade. This build keeps events on the machine: each tracked event is logged
// and recorded in memory (the most recent kRecordCapacity), and nothing is ever sent anywhere.
// Any thread.
#include <Platform/PropertyList/PlistValue.h>

#include <cstddef>
#include <string>
#include <vector>

class QVAnalytics {
public:
    struct Event {
        std::string name;
        Platform::Plist::Dictionary attributes;
    };
    static constexpr size_t kRecordCapacity = 1000;

    // Tracks the event at once (logged at level 3, recorded).
    static void trackEventAttributes(const std::string& event, const Platform::Plist::Dictionary& attributes = {});

    // The recorded events, oldest first.
    static std::vector<Event> recordedEvents();
    static void clearRecordedEvents();
};
