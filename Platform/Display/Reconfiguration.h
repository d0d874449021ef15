#pragma once
// Display reconfiguration notices and the process's display back end.
//
// Callbacks registered here are called with (display, change flags, userInfo) for every notice a
// back end delivers. The X11 back end delivers its events' notices on the main run loop's thread,
// the fake on the thread that changes it, and refresh() on its caller's thread. Every function may be called from any thread, including from inside a
// callback.
#include <Platform/Display/DisplayBackend.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Platform::Display {

using ReconfigurationCallback = void (*)(DisplayID display, uint32_t flags, void* userInfo);

// Registers the pair, and makes the default back end when none is in use so that notices
// flow; false (and no change) when the same pair is registered already.
bool registerReconfigurationCallback(ReconfigurationCallback callback, void* userInfo);
// Withdraws the pair. Once it returns, the callback is not running on another thread and is not
// called again, so userInfo may be destroyed.
void removeReconfigurationCallback(ReconfigurationCallback callback, void* userInfo);
// Calls every registered callback in registration order on the calling thread (for back ends).
void deliverReconfiguration(DisplayID display, uint32_t flags);

// Replaces the process's back end; null returns to the default one.
void setBackend(std::shared_ptr<DisplayBackend> backend);
// The back end in use. The default, made on first use, is the X11 back end on $DISPLAY, or one
// without displays when there is no X server.
std::shared_ptr<DisplayBackend> backend();

// The back end in use and a number that changes whenever another one takes its place.
std::pair<std::shared_ptr<DisplayBackend>, uint64_t> backendAndGeneration();
// The generation of the back end in use when `publisher` is its publisher.
std::optional<uint64_t> backendGenerationIfPublisher(const DisplayPublisher* publisher);

// Shorthands for backend()->vendorNumber() and backend()->displays().
uint32_t vendorNumber(DisplayID display);
std::vector<DisplayDescription> displays();

}  // namespace Platform::Display
