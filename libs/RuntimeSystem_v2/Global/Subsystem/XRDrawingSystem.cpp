#include "XRDrawingSystem.h"

#include "../XRAssertChildren.h"

void XRDrawingSystem::pushSurfacePreviewColor(std::shared_ptr<QVColorProperty> color) {
    std::lock_guard guard(stackLock_);
    surfaceStrokePreviewColorStack_.push_back(std::move(color));
}

void XRDrawingSystem::popSurfacePreview() {
    std::lock_guard guard(stackLock_);
    QVLogAssertText(!surfaceStrokePreviewColorStack_.empty(), "self.surfaceStrokePreviewColorStack.count > 0",
                    "push/pop not balanced");
    if (!surfaceStrokePreviewColorStack_.empty()) surfaceStrokePreviewColorStack_.pop_back();
}

std::shared_ptr<QVColorProperty> XRDrawingSystem::activeSurfacePreviewColor() const {
    {
        std::lock_guard guard(stackLock_);
        if (!surfaceStrokePreviewColorStack_.empty()) return surfaceStrokePreviewColorStack_.back();
    }
    if (strokePreviewEnabled()->value() && strokePreviewLength()->value() > 0.0) return strokePreviewColor();
    return nullptr;
}

XRDrawingSystem::ColorStack XRDrawingSystem::surfaceStrokePreviewColorStack() const {
    std::lock_guard guard(stackLock_);
    return surfaceStrokePreviewColorStack_;
}

void XRDrawingSystem::setSurfaceStrokePreviewColorStack(ColorStack stack) {
    std::lock_guard guard(stackLock_);
    surfaceStrokePreviewColorStack_ = std::move(stack);
}

void XRDrawingSystem::childrenDidSetUp() {
    XRAssertChildrenNotNil(*this, inputMode_, automaticallySwitchedToApplePencil_, strokePreviewEnabled_,
                           strokePreviewLength_, strokePreviewColor_, hideCursorEnabled_,
                           fingerPenDownDelayTimeInterval_, pressure_, pencilDrawActive_);
}
