#include "QVScreenWindowController.h"

Platform::Kit::View* QVScreenWindowController::hitTest(Platform::Point pointInWindow) const {
    Platform::Kit::OverlayWindow* w = window();
    Platform::Kit::View* content = w ? w->contentView() : nullptr;
    if (!content) return nullptr;
    Platform::Kit::View* hit = content->hitTest(pointInWindow);
    return hit == content ? nullptr : hit;
}
