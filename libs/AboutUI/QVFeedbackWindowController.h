#pragma once
// The feedback window, from "QVFeedbackWindowController.ui" of this library's bundle: a heading,
// what the button does, the address it writes to, and one button whose action writes to the
// feedback address, a setting (user-defaults key "QVFeedbackAddress", default
// "feedback@nexelview.invalid"), through the desktop's mail handler. An address under the
// reserved ".invalid" domain is one nobody has set: the window says so and the button is off.
// Made per showing, released by its owner; main thread.
#include <Platform/Kit/Window.h>

#include <memory>
#include <string>
#include <string_view>

inline constexpr const char* QVFeedbackAddressKey = "QVFeedbackAddress";
inline constexpr const char* QVFeedbackAddressDefault = "feedback@nexelview.invalid";

class QVFeedbackWindowController {
public:
    // Null when the interface file cannot be loaded (logged).
    static std::unique_ptr<QVFeedbackWindowController> create();

    Platform::Kit::Window& window() { return *window_; }
    void showWindow();
    // Opens "mailto:<address>"; an address that is not set, or not a plain mail address, is
    // refused, logged.
    void clickFeedback();
    // The address setting, or its default.
    static std::string feedbackAddress();
    // Whether an address or link ("name@host", "host/path") is one somebody set: its host is not
    // empty and not the reserved ".invalid" domain or under it. The onboarding asks the same.
    static bool isConfiguredAddress(std::string_view address);

    struct Private {
        explicit Private() = default;
    };
    explicit QVFeedbackWindowController(Private) {}

private:
    void windowDidLoad();
    std::unique_ptr<Platform::Kit::Window> window_;
};
