#pragma once
// A placeholder: a translucent grey cover over a screen the selection is not on, with a message
// box and a button that moves the selection to that screen. The screen manager owns its three
// placeholders and is their delegate (held by pointer, not owned). Main thread.
#include <ScreenManagerUI/QVScreenWindowController.h>

#include <Platform/Kit/Button.h>

#include <memory>

class QVWicketPlaceholderDelegate {
public:
    virtual ~QVWicketPlaceholderDelegate() = default;
    virtual void setSelectedScreen(const std::shared_ptr<Platform::Screen>& screen) = 0;
};

// Borderless, at level 26 on every workspace, staying up when the application hides, never key.
class QVWicketPlaceholderWindow final : public Platform::Kit::OverlayWindow {
public:
    explicit QVWicketPlaceholderWindow(const Platform::Rect& contentRect);
};

class QVWicketPlaceholder final : public QVScreenWindowController, public Platform::Kit::TrackingOwner {
public:
    // Needs the Kit application. Numbers its window "Placeholder <n>" from a process-wide counter.
    QVWicketPlaceholder();
    ~QVWicketPlaceholder() override;

    Platform::Kit::OverlayWindow* window() const override { return window_.get(); }
    void showWindow() override;
    // Closes the window (no fade).
    void fadeOut() { close(); }

    void setDelegate(QVWicketPlaceholderDelegate* delegate) { delegate_ = delegate; }
    QVWicketPlaceholderDelegate* delegate() const { return delegate_; }
    Platform::Kit::View* innerMessageView() const { return message_.get(); }
    Platform::Kit::Button* selectDisplayButton() const { return button_.get(); }
    long messageTrackingRectTag() const { return messageTrackingRectTag_; }

    void selectDisplayAction(Platform::Kit::Button* sender);
    void mouseEntered(const Platform::Kit::MouseEvent& event) override;
    void mouseExited(const Platform::Kit::MouseEvent& event) override;
    // Counts exits (tests of the re-armed tracking area).
    int exitCount() const { return exits_; }

private:
    void layoutMessage();

    std::unique_ptr<QVWicketPlaceholderWindow> window_;
    std::shared_ptr<Platform::Kit::View> message_;
    std::shared_ptr<Platform::Kit::Button> button_;
    QVWicketPlaceholderDelegate* delegate_ = nullptr;
    long messageTrackingRectTag_ = 0;
    int exits_ = 0;
};
