#pragma once
// Publishes the keyboard the tablet's soft keyboard imitates into the runtime keyboard system:
// the physical type (layout), the labels of the active layout without and with shift by Mac key
// code (keymap), and the key-repeat delay and interval. An input-source change from the source
// rewrites all four; a host connection refreshes the keymap one second later.
// Made by the boot, on the main thread, and kept for the life of the process; main thread only.
#include <Keyboard/XRKeyboardSource.h>

#include <Platform/Base/NotificationCenter.h>
#include <Platform/PropertyList/PlistValue.h>
#include <RuntimeSystem_v2/XRKeyboardSystem.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

class XRKeyboardCenter : public std::enable_shared_from_this<XRKeyboardCenter> {
public:
    // Observes the host's connections and the source's changes; writes into the keyboard system.
    static std::shared_ptr<XRKeyboardCenter> keyboardCenterWithSource(std::shared_ptr<XRKeyboardSource> source,
                                                                      std::shared_ptr<XRKeyboardSystem> keyboard);
    ~XRKeyboardCenter();

    // Schedules updateKeymap() one second from now on the main run loop.
    void hostDidConnect();
    // Layout, keymap, repeat delay, repeat interval, in that order.
    void updateKeyboardRuntime();
    void updateKeyboardLayout();
    // Writes both mappings, only when both could be made.
    void updateKeymap();
    void updateKeyRepeatDelay();
    void updateKeyRepeatInterval();

    // Key code ("%d", 0 to 127) → label for the modifier flags (0 or shift 0x20000); none when the
    // source has no layout.
    std::optional<Platform::Plist::Dictionary> generateKeymappingForCurrentInputSourceWithModifier(uint32_t modifierFlags);

    static bool isKeyCodeNumPad(uint16_t keyCode);
    static bool isKeyCodeSpecial(uint16_t keyCode);
    // The fixed labels of the special keys, the same in every layout.
    static const std::map<uint16_t, std::string>& specialKeyCodesToDisplayStringsMapping();

    struct Passkey {
        explicit Passkey() = default;
    };
    XRKeyboardCenter(Passkey, std::shared_ptr<XRKeyboardSource> source, std::shared_ptr<XRKeyboardSystem> keyboard);

private:
    std::shared_ptr<XRKeyboardSource> source_;
    std::shared_ptr<XRKeyboardSystem> keyboard_;
    std::unique_ptr<Platform::NotificationObservation> hostDidConnect_;
};
