#include "QVWindowDragView.h"

#include <Platform/Kit/Window.h>

#include <QMouseEvent>

Platform::Point QVSplashDraggedOrigin(const Platform::Rect& windowFrameAtStart, Platform::Point mouseAtStart,
                                      Platform::Point mouseNow) {
    // Global y points down, window y up.
    return {windowFrameAtStart.origin.x + (mouseNow.x - mouseAtStart.x),
            windowFrameAtStart.origin.y - (mouseNow.y - mouseAtStart.y)};
}

Platform::Kit::Window* QVWindowDragView::draggedWindow() const {
    return Platform::Kit::Window::windowForWidget(window());
}

void QVWindowDragView::mouseDownAt(Platform::Point globalLocation) {
    const Platform::Kit::Window* host = draggedWindow();
    if (!host) return;
    windowFrameOnMouseDown_ = host->frame();
    mouseDownPoint_ = globalLocation;
    moving_ = true;
}

void QVWindowDragView::mouseDraggedTo(Platform::Point globalLocation) {
    Platform::Kit::Window* host = draggedWindow();
    if (!moving_ || !host) return;
    Platform::Rect frame = host->frame();
    frame.origin = QVSplashDraggedOrigin(windowFrameOnMouseDown_, mouseDownPoint_, globalLocation);
    host->setFrame(frame);
    windowDidMoveBy({frame.origin.x - windowFrameOnMouseDown_.origin.x, frame.origin.y - windowFrameOnMouseDown_.origin.y});
}

void QVWindowDragView::mouseUpAt(Platform::Point globalLocation) {
    if (!moving_) return;
    mouseDraggedTo(globalLocation);
    moving_ = false;
}

void QVWindowDragView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    mouseDownAt({event->globalPosition().x(), event->globalPosition().y()});
}

void QVWindowDragView::mouseMoveEvent(QMouseEvent* event) {
    mouseDraggedTo({event->globalPosition().x(), event->globalPosition().y()});
}

void QVWindowDragView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    mouseUpAt({event->globalPosition().x(), event->globalPosition().y()});
}
