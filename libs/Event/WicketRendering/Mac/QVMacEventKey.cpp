#include "QVMacEventKey.h"

#include "QVMacEventCenter.h"

#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <RuntimeSystem_v2/XRKeyboardSystem.h>

#include <chrono>

using Platform::SyntheticEvent;
using Platform::SyntheticEventType;

namespace {

constexpr std::chrono::milliseconds kWaitSlice{1};

// Runs the run loop in short slices until done() or the seconds have passed; whether done().
template <class Done, class Between>
bool waitUntil(Done done, double seconds, Between between) {
    auto clock = Platform::Clock::shared();
    const auto start = clock->now();
    const auto limit = Platform::secondsDuration(seconds);
    while (!done()) {
        if (clock->now() - start >= limit) return false;
        Platform::RunLoop::current().runFor(kWaitSlice);
        between();
    }
    return true;
}

}  // namespace

void QVMacEventKey::postModifierKeyKeyDown(uint32_t modifierFlag, bool keyDown) {
    postModifierKey(modifierFlag, keyDown, true);
}

void QVMacEventKey::postModifierKey(uint32_t modifierFlag, bool keyDown, bool wait) {
    auto* poster = center_.posterOrLog();
    if (!poster) return;
    const bool capsLock = modifierFlag == Platform::SyntheticEventFlagMaskAlphaShift;
    if (capsLock) {
        if (!keyDown) return;
        activeSoftwareModifierKeys_ ^= modifierFlag;
    } else if (keyDown) {
        activeSoftwareModifierKeys_ |= modifierFlag;
    } else {
        activeSoftwareModifierKeys_ &= ~modifierFlag;
    }
    SyntheticEvent event;
    event.type = SyntheticEventType::FlagsChanged;
    event.atPointer = true;
    event.flags = activeSoftwareModifierKeys_;
    poster->post(event);

    if (capsLock) {
        XRGlobal::globalSystem()->keyboard()->capsLockActive()->setValue(
            (activeSoftwareModifierKeys_ & modifierFlag) != 0);
        return;
    }
    if (!wait) return;
    const bool shown = waitUntil([&] { return ((poster->modifierFlags() & modifierFlag) != 0) == keyDown; },
                                 kWaitSeconds, [&] {
                                     // An event rendered in the slice may have changed other
                                     // flags: re-post this one's request on today's state.
                                     if (keyDown)
                                         activeSoftwareModifierKeys_ |= modifierFlag;
                                     else
                                         activeSoftwareModifierKeys_ &= ~modifierFlag;
                                     event.flags = activeSoftwareModifierKeys_;
                                     if (auto* p = center_.eventPoster()) p->post(event);
                                 });
    if (!shown) log_.logError("Modifier 0x%x did not reach its state in time", modifierFlag);
}

void QVMacEventKey::postKeyCodeKeyState(uint16_t keyCode, uint32_t keyState) {
    auto* poster = center_.posterOrLog();
    if (!poster) return;
    if (!postKey(keyCode, keyState)) {
        // A key the poster has no key for never shows: no point waiting for it.
        // Which key it was is a Debug detail: typed keys stay out of the log by default.
        log_.logError("A key could not be posted");
        log_.logDebug("Key code %d could not be posted", keyCode);
        return;
    }
    const bool down = keyState != 2;
    waitUntil([&] { return poster->isKeyDown(keyCode) == down; }, kWaitSeconds, [] {});
}

bool QVMacEventKey::postKey(uint16_t keyCode, uint32_t keyState) {
    auto* poster = center_.eventPoster();
    if (!poster) return false;
    SyntheticEvent event;
    event.type = keyState == 2 ? SyntheticEventType::KeyUp : SyntheticEventType::KeyDown;
    event.atPointer = true;
    event.flags = activeSoftwareModifierKeys_;
    event.setIntegerValueField(Platform::SyntheticEventKeyboardEventKeycode, keyCode);
    event.setIntegerValueField(Platform::SyntheticEventKeyboardEventAutorepeat, keyState == 1 ? 1 : 0);
    if (!poster->post(event)) return false;
    if (keyState == 2)
        pressedKeys_.erase(keyCode);
    else
        pressedKeys_.insert(keyCode);
    return true;
}

void QVMacEventKey::reset() {
    activeSoftwareModifierKeys_ = 0;
    activeHardwareModifierKeys_ = 0;
    pressedKeys_.clear();
}

void QVMacEventKey::releaseAll() {
    const std::set<uint16_t> keys = pressedKeys_;
    for (const uint16_t key : keys) postKey(key, 2);
    const uint32_t kept = activeSoftwareModifierKeys_ & Platform::SyntheticEventFlagMaskAlphaShift;
    if (activeSoftwareModifierKeys_ != kept) {
        activeSoftwareModifierKeys_ = kept;
        if (auto* poster = center_.eventPoster()) {
            SyntheticEvent event;
            event.type = SyntheticEventType::FlagsChanged;
            event.atPointer = true;
            event.flags = kept;
            poster->post(event);
        }
    }
}

bool QVIsModifierKeyCode(uint16_t keyCode) {
    return keyCode >= 55 && keyCode <= 62;
}

uint16_t QVKeyCodeForModifierFlag(uint32_t modifierFlag) {
    switch (modifierFlag) {
    case 0x10000: return 57;
    case 0x20000: return 56;
    case 0x40000: return 59;
    case 0x80000: return 58;
    case 0x100000: return 55;
    default: return 0xFFFF;
    }
}
