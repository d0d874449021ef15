#pragma once
// Decisions of the launch that need no window: the first-connection flow and the restorable
// saved selection. Pure functions of what they are given; main thread where they read screens.
#include <Platform/Base/Geometry.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QVScreenSelection;
class XRWicketSystem;

// Whether the first-connection flow is taken: unless all three hold, tested in this order and
// stopping at the first that fails: a first-connection date is stored, events can be posted,
// the screen can be recorded.
bool QVUseFirstConnectionFlow(const std::function<bool()>& hasFirstConnectionDate,
                              const std::function<bool()>& applicationCanPostEvents,
                              const std::function<bool()>& applicationGuessCanAccessScreen);

// Whether a saved frame and client size may be restored: every side finite and above 16, and
// the client size at most 16,384 on each side.
bool QVSavedSelectionSizesAreRestorable(Platform::Rect frame, Platform::Size clientSize);
inline constexpr double QVSavedSelectionMinimumSide = 16.0;
inline constexpr double QVSavedSelectionMaximumClientSide = 16384.0;

// The selection saved in global.wicket when its screen is attached and valid and its sizes are
// restorable; null otherwise. Logs the identifier and frame (component "UI") as it reads them.
std::shared_ptr<QVScreenSelection> QVSavedScreenSelection(const XRWicketSystem& wicket);
