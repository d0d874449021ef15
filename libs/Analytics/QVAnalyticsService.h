#pragma once
// Base of the analytics channel services: the disabled and debug-mode flags (atomic) and the
// abstract tracking entry. Flags may be set from any thread; see QVAnalyticsServerService.
#include <CorvexKit/QVService.h>

#include <Platform/PropertyList/PlistValue.h>

#include <atomic>
#include <optional>
#include <string>

class QVAnalyticsService : public QVService {
public:
    // Abstract: logs "abstract" at Error level and does nothing.
    virtual void trackEventAttributesOnceIdentifier(const std::string& name,
                                                    const std::optional<Platform::Plist::Dictionary>& attributes,
                                                    const std::optional<std::string>& onceIdentifier);

    // Logs "Analytics OFF" / "Analytics ON" while debug mode is on, then stores the flag.
    virtual void setDisabled(bool disabled);
    bool isDisabled() const { return disabled_.load(); }
    // Logs "Analytics debug mode: ON" when switching it on, then stores the flag.
    virtual void setDebugMode(bool debugMode);
    bool isDebugMode() const { return debugMode_.load(); }

    const char* className() const override { return "QVAnalyticsService"; }

private:
    std::atomic<bool> disabled_{false};
    std::atomic<bool> debugMode_{false};
};
