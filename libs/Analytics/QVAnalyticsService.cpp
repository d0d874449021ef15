#include "QVAnalyticsService.h"

#include <CorvexFoundation/QVLog.h>

void QVAnalyticsService::trackEventAttributesOnceIdentifier(const std::string&,
                                                            const std::optional<Platform::Plist::Dictionary>&,
                                                            const std::optional<std::string>&) {
    QVLogError("abstract");
}

void QVAnalyticsService::setDisabled(bool disabled) {
    if (isDebugMode()) QVLogInfo(disabled ? "Analytics OFF" : "Analytics ON");
    disabled_.store(disabled);
}

void QVAnalyticsService::setDebugMode(bool debugMode) {
    if (debugMode) QVLogInfo("Analytics debug mode: ON");
    debugMode_.store(debugMode);
}
