#pragma once
// One back end's road from a new display set to its observers. A back end stores each set it
// reads with update() and calls publish(), which makes the newest set the published one: first
// the screens take it (only when the back end is the process's one, Screen.h), then the
// reconfiguration notices from the previous published set to it are delivered, then
// ScreenParametersDidChangeNotification is posted when the screens changed. Publications are
// serialised (a callback may publish again from inside one) and never go back to an older set.
//
// Shared between its back end and publications queued for later, which may outlive the back end.
// Thread-safe.
#include <Platform/Base/Geometry.h>
#include <Platform/Display/Display.h>

#include <mutex>
#include <optional>
#include <vector>

namespace Platform::Display {

struct DisplayFacts {
    std::vector<DisplayDescription> displays;
    std::optional<Size> rootSize;  // the root window, pixels; displays are clipped to it on screens
};

class DisplayPublisher {
public:
    // Makes `facts` the newest and the published set at once: the back end's starting point.
    void start(DisplayFacts facts);
    // Stores the newest set. Its displays are numbered against the newest set before it
    // (assignDisplayIDs), so a display keeps its number; the numbered set is returned.
    std::vector<DisplayDescription> update(DisplayFacts facts);
    // The newest set.
    DisplayFacts latest() const;
    // Publishes the newest set on the calling thread.
    void publish();

private:
    mutable std::mutex latestMutex_;
    DisplayFacts latest_;
    std::recursive_mutex publishMutex_;
    std::vector<DisplayDescription> published_;
};

}  // namespace Platform::Display
