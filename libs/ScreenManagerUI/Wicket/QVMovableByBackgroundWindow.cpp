#include "QVMovableByBackgroundWindow.h"

void QVMovableByBackgroundWindow::mouseDown(const Platform::Kit::MouseEvent& event) {
    windowDownOrigin_ = frame().origin;
    mouseDownLocation_ = {windowDownOrigin_.x + event.locationInWindow.x, windowDownOrigin_.y + event.locationInWindow.y};
}

void QVMovableByBackgroundWindow::mouseDragged(const Platform::Kit::MouseEvent& event) {
    const Platform::Rect f = frame();
    // The pointer in global points: the window has moved since the press.
    const Platform::Point now{f.origin.x + event.locationInWindow.x, f.origin.y + event.locationInWindow.y};
    setFrame({{windowDownOrigin_.x + now.x - mouseDownLocation_.x, windowDownOrigin_.y + now.y - mouseDownLocation_.y}, f.size},
             false);
}
