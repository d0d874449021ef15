#pragma once
// What is streamed to the tablet: a screen, a rectangle of it and the tablet display size the
// rectangle was made for, with the capture and event rectangles derived from them and the rules
// that make a selection (default, fullscreen, 100 %, re-centred, safe).
//
// Coordinates, all in points: a screen's frame is global Cocoa (origin at the first screen's
// bottom-left corner, y up); frame() is screen-local (origin at the bottom-left corner of its own
// screen, y up); displayStreamFrame() is relative to the screen's top-left corner (y down);
// displayEventFrame() and event points are global Quartz (origin at the first screen's top-left
// corner, y down). No backing scale enters any of them.
//
// A selection is mutable and shared through std::shared_ptr: whoever holds the same object sees
// in-place changes. Main thread only; no locking.
#include <Platform/Base/Geometry.h>

#include <memory>
#include <string>

namespace Platform {
class Screen;
}

class QVScreenSelection {
public:
    using ScreenRef = std::shared_ptr<Platform::Screen>;

    QVScreenSelection() = default;

    // defaultSelectionForClientSize(1024 × 768).
    static std::shared_ptr<QVScreenSelection> defaultSelection();
    // defaultSelectionForClientSizeScreen() on Platform::Screen::mainScreen().
    static std::shared_ptr<QVScreenSelection> defaultSelectionForClientSize(Platform::Size clientSize);
    // The fullscreen selection when the client does not fit the screen or covers more than
    // 1/1.75 of it, else the 100 % selection; null (logged) for a side under 10 or not finite.
    static std::shared_ptr<QVScreenSelection> defaultSelectionForClientSizeScreen(Platform::Size clientSize,
                                                                                   const ScreenRef& screen);
    static std::shared_ptr<QVScreenSelection> fullscreenSelectionForClientSizeScreen(Platform::Size clientSize,
                                                                                      const ScreenRef& screen);
    // The screen's full width at the client's aspect ratio, centred vertically (screen-local;
    // it overhangs top and bottom when the client is taller in proportion). A client side that
    // is not finite and positive gives the whole screen.
    static Platform::Rect fullscreenRectForClientSizeScreen(Platform::Size clientSize, const ScreenRef& screen);
    // A frame of exactly the client size centred on the screen (on (0, 0) without a screen).
    static std::shared_ptr<QVScreenSelection> zoom100SelectionForClientSizeScreen(Platform::Size clientSize,
                                                                                   const ScreenRef& screen);
    // Keeps the old selection's centre and zoom factor (frame width / client width; 1 when
    // either is not finite and positive) for the new client size. A new size that is not finite
    // and positive is logged and gives an unchanged copy.
    static std::shared_ptr<QVScreenSelection> screenSelectionCenteredOnScreenSelectionWithUpdatedClientSize(
        const QVScreenSelection& selection, Platform::Size clientSize);

    const ScreenRef& screen() const { return screen_; }
    // Empties the derived frames and records originalScreenFrame() from the screen's frame now.
    void setScreen(ScreenRef screen);
    Platform::Rect frame() const { return frame_; }
    // Empties the derived frames.
    void setFrame(Platform::Rect frame);
    Platform::Size clientSize() const { return clientSize_; }
    // Stored as given; a side that is not positive is logged as an assertion failure.
    void setClientSize(Platform::Size clientSize);
    // The screen's frame when it was last set; the zero rectangle after a null screen.
    Platform::Rect originalScreenFrame() const { return originalScreenFrame_; }

    // The frame flipped against its screen's height: the capture source rectangle. Cached.
    Platform::Rect displayStreamFrame() const;
    // The frame in global Quartz coordinates: where input events go. Cached.
    Platform::Rect displayEventFrame() const;
    // A normalised client point (−1…1, y up, +1 at the right and top edges) in global Quartz
    // coordinates, the frame's picture fitted into the client display with bars on the axis
    // where the aspect ratios differ. Finite for finite input, whatever the sizes.
    Platform::Point displayEventPointFromNormalizedPoint(Platform::Point normalizedPoint) const;
    // A normalised client point in screen-local coordinates, without aspect correction.
    Platform::Point localPointFromNormalizedPoint(Platform::Point normalizedPoint) const;
    // A new selection on the same screen and client size whose frame stays usable there: snapped
    // to 100 % when within 4 points, at least 32 points wide, at least 16 points on the screen on
    // each axis, at most twice the screen's width.
    std::shared_ptr<QVScreenSelection> safeScreenSelection() const;

    // Same screen object (a selection without a screen equals none, itself included), exactly
    // equal client sizes and frames.
    bool isEqual(const QVScreenSelection& other) const;
    // A new, independent selection: frame, then screen (so originalScreenFrame() is the
    // screen's frame now), then client size.
    std::shared_ptr<QVScreenSelection> copyWithZone() const;
    // "<QVScreenSelection:0x… screen:{{…}} frame:{{…}} clientSize:{…}>".
    std::string description() const;

private:
    Platform::Rect screenFrame() const;

    mutable Platform::Rect displayStreamFrameCache_;
    mutable Platform::Rect displayEventFrameCache_;
    ScreenRef screen_;
    Platform::Size clientSize_;
    Platform::Rect frame_;
    Platform::Rect originalScreenFrame_;
};
