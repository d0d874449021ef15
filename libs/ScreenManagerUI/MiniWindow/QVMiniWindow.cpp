#include "QVMiniWindow.h"

QVMiniWindow::QVMiniWindow(const Platform::Rect& contentRect) : OverlayWindow(contentRect) {
    setLevel(Platform::Kit::StatusWindowLevel);
    setCollectionBehavior(Platform::Kit::CollectionBehaviorAllSpacesStationary);
    window().setCanHide(false);
    setCanBecomeKeyWindow(true);
    setTitle("Mini Window");
}

void QVMiniWindow::mouseDown(const Platform::Kit::MouseEvent& event) {
    windowDownOrigin_ = frame().origin;
    mouseDownLocation_ = {windowDownOrigin_.x + event.locationInWindow.x, windowDownOrigin_.y + event.locationInWindow.y};
}

void QVMiniWindow::mouseDragged(const Platform::Kit::MouseEvent& event) {
    const Platform::Rect f = frame();
    const Platform::Point now{f.origin.x + event.locationInWindow.x, f.origin.y + event.locationInWindow.y};
    setFrame({{windowDownOrigin_.x + now.x - mouseDownLocation_.x, windowDownOrigin_.y + now.y - mouseDownLocation_.y}, f.size},
             false);
}
