#include "QVWicketWindow.h"

#include <ScreenManagerUI/NSScreen+Extra.h>
#include "QVSelectionView.h"

QVWicketWindow::QVWicketWindow(const Platform::Rect& contentRect) : OverlayWindow(contentRect) {
    setLevel(Platform::Kit::SelectionWindowLevel);
    setCollectionBehavior(Platform::Kit::CollectionBehaviorAllSpacesStationary);
    window().setCanHide(false);
    setIgnoresMouseEvents(true);
    auto view = std::make_shared<QVSelectionView>(Platform::Rect{{0, 0}, contentRect.size});
    setContentView(view);
    setEventDelegate(view.get());
}

QVWicketWindow::~QVWicketWindow() {
    setContentView(nullptr);
}

QVSelectionView* QVWicketWindow::selectionView() const {
    return static_cast<QVSelectionView*>(contentView());
}

void QVWicketWindow::mouseDown(const Platform::Kit::MouseEvent& event) {
    if (eventDelegate_ && !QVEventIsFromOwnProcess(event.cgEvent)) eventDelegate_->wicketWindowMouseDown(*this, event);
}

void QVWicketWindow::mouseDragged(const Platform::Kit::MouseEvent& event) {
    if (eventDelegate_ && !QVEventIsFromOwnProcess(event.cgEvent)) eventDelegate_->wicketWindowMouseDragged(*this, event);
}

void QVWicketWindow::mouseUp(const Platform::Kit::MouseEvent& event) {
    if (eventDelegate_ && !QVEventIsFromOwnProcess(event.cgEvent)) eventDelegate_->wicketWindowMouseUp(*this, event);
}
