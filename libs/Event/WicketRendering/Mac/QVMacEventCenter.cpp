#include "QVMacEventCenter.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Display/CompositeEventPoster.h>
#include <Platform/Display/UinputEventPoster.h>
#include <Platform/Display/XTestEventPoster.h>

QVMacEventCenter& QVMacEventCenter::sharedCenter() {
    // Posting may still be asked for while the process exits.
    static auto* center = new QVMacEventCenter;
    return *center;
}

QVMacEventCenter::QVMacEventCenter() : tap_(*this), key_(*this) {}

void QVMacEventCenter::setEventPoster(std::shared_ptr<Platform::Display::EventPoster> poster) {
    poster_ = std::move(poster);
    key_.reset();
    cursorHides_ = 0;
    postedButtons_ = 0;
    postedLocation_.reset();
    missingLogged_ = false;
}

bool QVMacEventCenter::installPostersForDisplay(const std::string& displayName) {
    std::shared_ptr<Platform::Display::XTestEventPoster> xtest = Platform::Display::XTestEventPoster::open(displayName);
    if (!xtest) {
        QVLogError("Input replay cannot reach the X server's XTEST extension: replayed input is not posted");
        return false;
    }
    // The virtual pen, wheel and touchpad where the kernel offers uinput; XTest for everything else.
    std::vector<std::shared_ptr<Platform::Display::EventPoster>> posters;
    std::string why;
    if (auto uinput = Platform::Display::UinputEventPoster::open(xtest->rootSize(), &why)) {
        // The touchpad's contacts go down where the units put the pointer.
        uinput->setPointerLocationSource([weak = std::weak_ptr(xtest)]() -> std::optional<Platform::Point> {
            const auto xtest = weak.lock();
            return xtest ? xtest->pointerLocation() : std::nullopt;
        });
        posters.push_back(std::move(uinput));
    } else {
        QVLogInfo("Input replay has no virtual pen, wheel or touchpad: %@", why);
    }
    posters.push_back(std::move(xtest));
    auto composite = std::make_shared<Platform::Display::CompositeEventPoster>(std::move(posters));
    for (const auto type : composite->uncarriedTypes())
        QVLogInfo("Input replay cannot post %@ events on this system", Platform::syntheticEventTypeName(type));
    // The touchpad carries magnify and rotate only.
    if (composite->carries(Platform::SyntheticEventType::Gesture))
        QVLogInfo("Input replay cannot post scroll gesture events on this system");
    setEventPoster(std::move(composite));
    return true;
}

Platform::Display::EventPoster* QVMacEventCenter::posterOrLog() {
    if (!poster_ && !missingLogged_) {
        missingLogged_ = true;
        QVLogError("No event poster: replayed input is not posted");
    }
    return poster_.get();
}

void QVMacEventCenter::postPointerEvent(const Platform::SyntheticEvent& event) {
    auto* poster = posterOrLog();
    if (!poster) return;
    const uint32_t bit = event.button < 32 ? 1u << event.button : 0;
    if (Platform::syntheticEventTypePressesButton(event.type)) postedButtons_ |= bit;
    if (Platform::syntheticEventTypeReleasesButton(event.type)) postedButtons_ &= ~bit;
    if (!event.atPointer) postedLocation_ = event.location;
    poster->post(event);
}

void QVMacEventCenter::hideCursor() {
    if (auto* poster = posterOrLog()) {
        poster->hideCursor();
        ++cursorHides_;
    }
}

void QVMacEventCenter::showCursor() {
    // Only what replay hid: a show without a hide would unbalance the server's count.
    if (cursorHides_ == 0) return;
    if (auto* poster = posterOrLog()) {
        poster->showCursor();
        --cursorHides_;
    }
}

void QVMacEventCenter::releaseHeldInput() {
    auto* poster = poster_.get();
    if (!poster) return;
    key_.releaseAll();
    using Platform::SyntheticEventType;
    // Also what was posted but does not show yet: its up must follow it.
    const uint32_t buttons = poster->pressedButtons() | postedButtons_;
    auto location = poster->pointerLocation();
    if (!location) location = postedLocation_;
    for (uint32_t button = 0; button < 32; ++button) {
        if (!(buttons & (1u << button)) || !location) continue;
        const auto type = button == Platform::SyntheticEventButtonLeft    ? SyntheticEventType::LeftMouseUp
                          : button == Platform::SyntheticEventButtonRight ? SyntheticEventType::RightMouseUp
                                                                          : SyntheticEventType::OtherMouseUp;
        const auto up = QVMacEventTap::copyMouseEventWithTypeLocationMouseButtonFlags(type, *location, button, 0);
        tap_.postCGEvent(&up);
    }
    while (cursorHides_ > 0) showCursor();
}
