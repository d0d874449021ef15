#pragma once
// The control strip that travels with the selection frame: the three traffic lights, the app
// and size menu buttons, the preferences button, an optional accessory button and the title
// field with the frame's dimensions. Owned by the selection view, which places its view in the
// toolbar's host view and lays it out after every move. Presses go to the delegate (the screen
// manager), held weakly by pointer. Main thread.
#include "QVSemaphoreContainerView.h"
#include "QVWicketMenuButton.h"

#include <Platform/Kit/Button.h>

#include <memory>

class QVWicketToolbarViewController;

class QVWicketToolbarProtocol {
public:
    virtual ~QVWicketToolbarProtocol() = default;
    virtual void wicketToolbarCloseButtonPressed(QVWicketToolbarViewController&, Platform::Kit::Button*) {}
    virtual void wicketToolbarMinimizeButtonPressed(QVWicketToolbarViewController&, Platform::Kit::Button*) {}
    virtual void wicketToolbarZoomButtonPressed(QVWicketToolbarViewController&, Platform::Kit::Button*) {}
    virtual void wicketToolbarPreferencesButtonPressed(QVWicketToolbarViewController&, Platform::Kit::Button*) {}
};

class QVWicketToolbarViewController {
public:
    static constexpr double viewHeight = 38;
    QVWicketToolbarViewController();

    const std::shared_ptr<Platform::Kit::View>& view() const { return view_; }
    QVSemaphoreContainerView* semaphoreContainerView() const { return semaphores_.get(); }
    Platform::Kit::Label* titleTextField() const { return title_.get(); }
    QVWicketMenuButton* quillonButton() const { return quillon_.get(); }
    QVWicketMenuButton* sizeButton() const { return size_.get(); }
    Platform::Kit::Button* preferencesButton() const { return preferences_.get(); }
    Platform::Kit::Button* semaphoreCloseButton() const { return semaphores_->semaphoreCloseButton(); }
    Platform::Kit::Button* semaphoreMinimizeButton() const { return semaphores_->semaphoreMinimizeButton(); }
    Platform::Kit::Button* semaphoreZoomButton() const { return semaphores_->semaphoreZoomButton(); }
    Platform::Kit::Button* accessoryButton() const { return accessory_.get(); }
    void setAccessoryButton(std::shared_ptr<Platform::Kit::Button> button);

    // Not owned; null: nobody hears the presses.
    void setDelegate(QVWicketToolbarProtocol* delegate) { delegate_ = delegate; }
    QVWicketToolbarProtocol* delegate() const { return delegate_; }

    void semaphoreCloseAction(Platform::Kit::Button* sender);
    void semaphoreMinimizeAction(Platform::Kit::Button* sender);
    void semaphoreZoomAction(Platform::Kit::Button* sender);
    void quillonAction(Platform::Kit::Button* sender);
    void sizeAction(Platform::Kit::Button* sender);
    void preferencesAction(Platform::Kit::Button* sender);

    // Places the controls for the view's width: the title from 550 points, the accessory from 450.
    void layoutViews();

private:
    std::shared_ptr<Platform::Kit::View> view_;
    std::shared_ptr<QVSemaphoreContainerView> semaphores_;
    std::shared_ptr<Platform::Kit::Label> title_;
    std::shared_ptr<QVWicketMenuButton> quillon_;
    std::shared_ptr<QVWicketMenuButton> size_;
    std::shared_ptr<Platform::Kit::Button> preferences_;
    std::shared_ptr<Platform::Kit::Button> accessory_;
    QVWicketToolbarProtocol* delegate_ = nullptr;
};
