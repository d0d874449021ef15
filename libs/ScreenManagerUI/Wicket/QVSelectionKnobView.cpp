#include "QVSelectionKnobView.h"

#include <ScreenManagerUI/NSScreen+Extra.h>

using Platform::Kit::Color;
using Platform::Kit::Layer;
using Platform::Kit::MouseEvent;

QVSelectionKnobView::QVSelectionKnobView() : View(Platform::makeRect(0, 0, 24, 24)) {
    auto square = Layer::make();
    square->setFrame(Platform::makeRect(7, 7, 10, 10));
    square->setBackgroundColor(Color::white(1));
    square->setBorderColor(Color::white(0));
    square->setBorderWidth(1);
    layer().addSublayer(square);
}

void QVSelectionKnobView::mouseDown(const MouseEvent& event) {
    if (delegate_ && !QVEventIsFromOwnProcess(event.cgEvent)) delegate_->selectionKnobViewMouseDown(*this, event);
}

void QVSelectionKnobView::mouseDragged(const MouseEvent& event) {
    if (delegate_ && !QVEventIsFromOwnProcess(event.cgEvent)) delegate_->selectionKnobViewMouseDragged(*this, event);
}

void QVSelectionKnobView::mouseUp(const MouseEvent& event) {
    if (delegate_ && !QVEventIsFromOwnProcess(event.cgEvent)) delegate_->selectionKnobViewMouseUp(*this, event);
}
