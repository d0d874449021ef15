#pragma once
// Where the keyboard layout publisher reads the facts it publishes: the active layout group's
// keymap, the physical keyboard type and the key-repeat timing, and a notice when the layout, its
// group or the keymap changed. The X server's source is XRX11KeyboardSource; tests use
// XRFakeKeyboardSource. Main thread only, except where a method says otherwise.
#include <Keyboard/XRKeymapTranslator.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class XRKeyboardSource {
public:
    virtual ~XRKeyboardSource() = default;

    // The keymap at its active group, read now; null when there is none.
    virtual std::shared_ptr<const XRKeymapTranslator> currentLayout() = 0;
    // 'ANSI', 'ISO ' or 'JIS '; none when unknown.
    virtual std::optional<int64_t> layoutType() = 0;
    // Seconds; none when unknown.
    virtual std::optional<double> keyRepeatDelay() = 0;
    virtual std::optional<double> keyRepeatInterval() = 0;
    // Called on the main thread each time the input source changed.
    virtual void setInputSourceChangedHandler(std::function<void()> handler) = 0;
};

// A source whose facts a test sets; inputSourceChanged() calls the handler.
class XRFakeKeyboardSource final : public XRKeyboardSource {
public:
    std::shared_ptr<const XRKeymapTranslator> currentLayout() override {
        ++layoutReads;
        return layout;
    }
    std::optional<int64_t> layoutType() override { return type; }
    std::optional<double> keyRepeatDelay() override { return delay; }
    std::optional<double> keyRepeatInterval() override { return interval; }
    void setInputSourceChangedHandler(std::function<void()> handler) override { handler_ = std::move(handler); }
    void inputSourceChanged() {
        if (handler_) handler_();
    }

    std::shared_ptr<const XRKeymapTranslator> layout;
    std::optional<int64_t> type;
    std::optional<double> delay;
    std::optional<double> interval;
    int layoutReads = 0;

private:
    std::function<void()> handler_;
};
