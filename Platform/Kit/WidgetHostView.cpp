#include "WidgetHostView.h"

#include "OverlayWindow.h"

#include <cmath>

namespace Platform::Kit {

WidgetHostView::WidgetHostView(QWidget* widget) : View(widget ? makeRect(0, 0, widget->width(), widget->height()) : Rect{}),
                                                 widget_(widget) {}

WidgetHostView::~WidgetHostView() {
    release();
}

void WidgetHostView::release() {
    if (widget_ && widget_->parentWidget()) {
        widget_->hide();
        widget_->setParent(nullptr);
    }
}

void WidgetHostView::setFrame(const Rect& frame) {
    View::setFrame(frame);
    place();
}

void WidgetHostView::viewDidMoveToWindow() {
    if (!widget_) return;
    OverlayWindow* overlay = window();
    if (!overlay) {
        release();
        return;
    }
    widget_->setParent(overlay->widget());
    place();
    widget_->show();
}

void WidgetHostView::place() {
    OverlayWindow* overlay = window();
    if (!widget_ || !overlay) return;
    const double scale = overlay->backingScaleFactor();
    const Rect r = convertRectToWindow(bounds());
    const double top = overlay->frame().size.height - r.origin.y - r.size.height;
    widget_->setGeometry(static_cast<int>(std::lround(r.origin.x * scale)), static_cast<int>(std::lround(top * scale)),
                         static_cast<int>(std::lround(r.size.width * scale)),
                         static_cast<int>(std::lround(r.size.height * scale)));
}

}  // namespace Platform::Kit
