#include "DisplayConfiguration.h"

#include <map>
#include <mutex>

namespace Platform::Display {

namespace {

std::mutex& handlersMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<DisplayID, DisplayOriginHandler>& handlers() {
    static auto* map = new std::map<DisplayID, DisplayOriginHandler>();
    return *map;
}

}  // namespace

DisplayConfiguration beginConfiguration() {
    DisplayConfiguration configuration;
    configuration.open = true;
    return configuration;
}

void configureDisplayOrigin(DisplayConfiguration& configuration, DisplayID display, int32_t x, int32_t y) {
    if (configuration.open) configuration.origins.push_back({display, x, y});
}

int completeConfiguration(DisplayConfiguration& configuration, ConfigureOption) {
    if (!configuration.open) return kConfigurationIllegalArgument;
    configuration.open = false;
    for (const auto& origin : configuration.origins) {
        DisplayOriginHandler handler;
        {
            std::lock_guard lock(handlersMutex());
            const auto it = handlers().find(origin.display);
            if (it != handlers().end()) handler = it->second;
        }
        if (!handler) return kConfigurationIllegalArgument;
        if (!handler(origin.display, origin.x, origin.y)) return kConfigurationCannotComplete;
    }
    return kConfigurationSuccess;
}

void cancelConfiguration(DisplayConfiguration& configuration) {
    configuration.origins.clear();
    configuration.open = false;
}

void setDisplayOriginHandler(DisplayID display, DisplayOriginHandler handler) {
    std::lock_guard lock(handlersMutex());
    if (handler) handlers()[display] = std::move(handler);
    else handlers().erase(display);
}

}  // namespace Platform::Display
