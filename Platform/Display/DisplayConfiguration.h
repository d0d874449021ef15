#pragma once
// Display configuration transactions: begin, set display origins (global display coordinates:
// points, origin at the first screen's top-left corner, y down), then complete or cancel. The
// layer itself owns no monitors: whoever owns a display's monitor (the device framework for its
// virtual display) registers the handler that moves it. Completing applies every origin through
// that handler, in order, and stops at the first failure. Thread-safe.
#include <Platform/Display/Display.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace Platform::Display {

enum ConfigureOption : uint32_t {
    ConfigureForAppOnly = 0,
    ConfigureForSession = 1,
    ConfigurePermanently = 2,
};

// Error codes of completeConfiguration.
inline constexpr int kConfigurationSuccess = 0;
inline constexpr int kConfigurationIllegalArgument = 1001;  // no handler moves that display
inline constexpr int kConfigurationCannotComplete = 1004;   // the handler refused the origin

struct DisplayConfiguration {
    struct Origin {
        DisplayID display = 0;
        int32_t x = 0;
        int32_t y = 0;
    };
    std::vector<Origin> origins;
    bool open = false;
};

DisplayConfiguration beginConfiguration();
void configureDisplayOrigin(DisplayConfiguration& configuration, DisplayID display, int32_t x, int32_t y);
int completeConfiguration(DisplayConfiguration& configuration, ConfigureOption option);
void cancelConfiguration(DisplayConfiguration& configuration);

// Moves one display to a global origin; returns whether it did. Null removes it.
using DisplayOriginHandler = std::function<bool(DisplayID display, int32_t x, int32_t y)>;
void setDisplayOriginHandler(DisplayID display, DisplayOriginHandler handler);

}  // namespace Platform::Display
