#pragma once
// The toolbar's three traffic lights: hovering the group shows their rollover images, reset()
// puts the normal ones back on the next main-loop turn. Main thread.
#include <Platform/Kit/Button.h>

#include <memory>

class QVSemaphoreContainerView final : public Platform::Kit::View {
public:
    explicit QVSemaphoreContainerView(const Platform::Rect& frame);
    ~QVSemaphoreContainerView() override;

    Platform::Kit::Button* semaphoreCloseButton() const { return close_.get(); }
    Platform::Kit::Button* semaphoreMinimizeButton() const { return minimize_.get(); }
    Platform::Kit::Button* semaphoreZoomButton() const { return zoom_.get(); }
    long semaphoresTrackingTag() const { return trackingTag_; }

    // Normal images on the next main-loop turn (the pointer may still be over the lights).
    void reset();
    // Shows the rollover ("over") or normal ("up") images; a disabled button keeps its image.
    void showImages(bool rollover);

    void mouseEntered(const Platform::Kit::MouseEvent& event) override;
    void mouseExited(const Platform::Kit::MouseEvent& event) override;

private:
    std::shared_ptr<Platform::Kit::Button> close_, minimize_, zoom_;
    long trackingTag_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
