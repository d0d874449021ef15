#pragma once
// The process-wide access point of input posting: the poster all replayed input goes to (set at
// start-up, or by a test), the pointer-event tap and the key poster that post through it.
// Made on first use and kept for the life of the process. Main thread only.
#include <Event/QVMacEventKey.h>
#include <Event/QVMacEventTap.h>

#include <CorvexKit/QVLogThrottle.h>
#include <Platform/Display/EventPoster.h>

#include <memory>
#include <optional>
#include <string>

class QVMacEventCenter {
public:
    static QVMacEventCenter& sharedCenter();

    QVMacEventTap& HIDTap() { return tap_; }
    QVMacEventKey& HIDKey() { return key_; }
    // A new application tap on every call (it posts like HIDTap()).
    std::unique_ptr<QVMacApplicationEventTap> activeAppTap() { return std::make_unique<QVMacApplicationEventTap>(*this); }

    // Null until set: nothing is posted then (logged once).
    Platform::Display::EventPoster* eventPoster() const { return poster_.get(); }
    // Replaces the poster; the key poster's modifier state starts afresh.
    void setEventPoster(std::shared_ptr<Platform::Display::EventPoster> poster);
    // Opens the X server's poster (XTest) on the display ("" for $DISPLAY) behind a composite,
    // installs it and logs once each replayed event type it cannot carry. False (logged) when the
    // server cannot be reached: nothing is posted then.
    bool installPostersForDisplay(const std::string& displayName);
    // The poster, or null after logging once that there is none.
    Platform::Display::EventPoster* posterOrLog();
    // Posts a pointer event for the taps, noting the buttons it presses and releases.
    void postPointerEvent(const Platform::SyntheticEvent& event);

    // Lets go of everything replayed input holds: keys the key poster pressed, modifiers other
    // than caps lock, pointer buttons, and a cursor hidden by replay. For a tablet that went away.
    void releaseHeldInput();
    // Hiding and showing the cursor for replay, counted so that a release can show it again.
    void hideCursor();
    void showCursor();

private:
    QVMacEventCenter();

    std::shared_ptr<Platform::Display::EventPoster> poster_;
    QVMacEventTap tap_;
    QVMacEventKey key_;
    int cursorHides_ = 0;
    // Buttons replay pressed and has not released, and where it last posted: a release must
    // not depend on the system already showing a press.
    uint32_t postedButtons_ = 0;
    std::optional<Platform::Point> postedLocation_;
    bool missingLogged_ = false;
};
