#pragma once
// The feedback window, from "QVFeedbackWindowController.ui" of this library's bundle: one
// button whose action writes to the feedback address, a setting (user-defaults key
// "QVFeedbackAddress", default "feedback@nexelview.invalid"), through the desktop's mail
// handler. Made per showing, released by its owner; main thread.
#include <Platform/Kit/Window.h>

#include <memory>
#include <string>

inline constexpr const char* QVFeedbackAddressKey = "QVFeedbackAddress";
inline constexpr const char* QVFeedbackAddressDefault = "feedback@nexelview.invalid";

class QVFeedbackWindowController {
public:
    // Null when the interface file cannot be loaded (logged).
    static std::unique_ptr<QVFeedbackWindowController> create();

    Platform::Kit::Window& window() { return *window_; }
    void showWindow();
    // Opens "mailto:<address>"; an address that is not a plain mail address is refused, logged.
    void clickFeedback();
    // The address setting, or its default.
    static std::string feedbackAddress();

    struct Private {
        explicit Private() = default;
    };
    explicit QVFeedbackWindowController(Private) {}

private:
    void windowDidLoad();
    std::unique_ptr<Platform::Kit::Window> window_;
};
