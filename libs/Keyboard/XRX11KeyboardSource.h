#pragma once
// The X server's keyboard facts through XKB (xkbcommon-x11 on an XCB connection of its own): the
// core keyboard's keymap at its effective group, the keyboard type from the server's rules names
// (_XKB_RULES_NAMES), the auto-repeat delay and interval. A thread of its own waits for XKB's
// group, map and new-keyboard notices and reports each burst once on the main run loop.
// Made and used on the main thread; its notice thread stops when it goes.
#include <Keyboard/XRKeyboardSource.h>

#include <memory>
#include <string>

class XRX11KeyboardSource final : public XRKeyboardSource {
public:
    // Null when the server cannot be reached or lacks XKB ("" for $DISPLAY).
    static std::unique_ptr<XRX11KeyboardSource> open(const std::string& displayName);
    ~XRX11KeyboardSource() override;

    std::shared_ptr<const XRKeymapTranslator> currentLayout() override;
    std::optional<int64_t> layoutType() override;
    std::optional<double> keyRepeatDelay() override;
    std::optional<double> keyRepeatInterval() override;
    void setInputSourceChangedHandler(std::function<void()> handler) override;

    struct Impl;
    explicit XRX11KeyboardSource(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};
