#include "View.h"

#include <array>

#include "OverlayWindow.h"

#include <CorvexFoundation/QVLog.h>

#include <QCursor>
#include <QPixmap>

#include <algorithm>

namespace Platform::Kit {

namespace {

bool contains(const Rect& r, Point p) {
    return p.x >= r.origin.x && p.y >= r.origin.y && p.x < r.origin.x + r.size.width &&
           p.y < r.origin.y + r.size.height;
}

std::shared_ptr<Cursor>& current() {
    static std::shared_ptr<Cursor> cursor = Cursor::arrowCursor();
    return cursor;
}

}  // namespace

std::shared_ptr<Cursor> Cursor::arrowCursor() {
    static const auto arrow = std::make_shared<Cursor>();
    return arrow;
}

std::shared_ptr<Cursor> Cursor::openHandCursor() {
    static const auto hand = [] {
        auto cursor = std::make_shared<Cursor>();
        cursor->shape_ = Shape::OpenHand;
        return cursor;
    }();
    return hand;
}

std::shared_ptr<Cursor> Cursor::cursorWithImage(const QImage& image, Point hotSpot) {
    auto cursor = std::make_shared<Cursor>();
    if (image.isNull()) return cursor;
    cursor->shape_ = Shape::Image;
    cursor->image_ = image;
    const double maxX = std::max(0, image.width() - 1);
    const double maxY = std::max(0, image.height() - 1);
    // NaN (an unreadable hot spot) counts as 0.
    const auto clampInto = [](double v, double max) { return v == v ? std::clamp(v, 0.0, max) : 0.0; };
    cursor->hotSpot_ = {clampInto(hotSpot.x, maxX), clampInto(hotSpot.y, maxY)};
    return cursor;
}

std::shared_ptr<Cursor> Cursor::currentCursor() {
    return current();
}

void Cursor::set() {
    current() = shared_from_this();
    for (OverlayWindow* window : OverlayWindow::overlayWindows()) window->showCursor(*this);
}

QCursor Cursor::qCursor() const {
    switch (shape_) {
    case Shape::OpenHand:
        return QCursor(Qt::OpenHandCursor);
    case Shape::Image:
        return QCursor(QPixmap::fromImage(image_), static_cast<int>(hotSpot_.x), static_cast<int>(hotSpot_.y));
    case Shape::Arrow:
        break;
    }
    return QCursor(Qt::ArrowCursor);
}

View::View(const Rect& frame) : layer_(Layer::make()) {
    layer_->setFrame(frame);
}

View::~View() {
    for (auto& subview : subviews_) subview->superview_ = nullptr;
}

void View::setFrame(const Rect& frame) {
    layer_->setFrame(frame);
}

void View::addSubview(const std::shared_ptr<View>& view) {
    if (!view || view.get() == this) return;
    view->removeFromSuperview();
    view->superview_ = this;
    subviews_.push_back(view);
    layer_->addSublayer(view->layer_);
    view->viewDidMoveToSuperview();
    view->setWindow(window());
}

void View::removeFromSuperview() {
    View* parent = superview_;
    if (!parent) return;
    auto self = shared_from_this();
    auto& list = parent->subviews_;
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    layer_->removeFromSuperlayer();
    superview_ = nullptr;
    viewDidMoveToSuperview();
    setWindow(nullptr);
}

OverlayWindow* View::window() const {
    return window_;
}

void View::setWindow(OverlayWindow* window) {
    if (window_ == window) return;
    window_ = window;
    for (auto& subview : subviews_) subview->setWindow(window);
    viewDidMoveToWindow();
}

View* View::hitTest(Point point) {
    if (isHidden() || !contains(frame(), point)) return nullptr;
    const Point local{point.x - frame().origin.x, point.y - frame().origin.y};
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it)
        if (View* hit = (*it)->hitTest(local)) return hit;
    return this;
}

Point View::convertPointFromWindow(Point point) const {
    for (const View* v = this; v; v = v->superview_) {
        point.x -= v->frame().origin.x;
        point.y -= v->frame().origin.y;
    }
    return point;
}

Rect View::convertRectToWindow(Rect rect) const {
    for (const View* v = this; v; v = v->superview_) {
        rect.origin.x += v->frame().origin.x;
        rect.origin.y += v->frame().origin.y;
    }
    return rect;
}

void View::passToNextResponder(Responder which, const MouseEvent& event) {
    if (superview_) {
        switch (which) {
        case Responder::Down: superview_->mouseDown(event); return;
        case Responder::Dragged: superview_->mouseDragged(event); return;
        case Responder::Up: superview_->mouseUp(event); return;
        case Responder::Moved: superview_->mouseMoved(event); return;
        }
    }
    if (!window_) return;
    switch (which) {
    case Responder::Down: window_->mouseDown(event); return;
    case Responder::Dragged: window_->mouseDragged(event); return;
    case Responder::Up: window_->mouseUp(event); return;
    case Responder::Moved: window_->mouseMoved(event); return;
    }
}

void View::mouseDown(const MouseEvent& event) {
    passToNextResponder(Responder::Down, event);
}
void View::mouseDragged(const MouseEvent& event) {
    passToNextResponder(Responder::Dragged, event);
}
void View::mouseUp(const MouseEvent& event) {
    passToNextResponder(Responder::Up, event);
}
void View::mouseMoved(const MouseEvent& event) {
    passToNextResponder(Responder::Moved, event);
}

long View::addTrackingRect(const Rect& rect, TrackingOwner* owner) {
    const long tag = nextTag_++;
    tracking_.push_back({tag, rect, owner, false});
    return tag;
}

void View::removeTrackingRect(long tag) {
    tracking_.erase(std::remove_if(tracking_.begin(), tracking_.end(), [tag](const Tracking& t) { return t.tag == tag; }),
                    tracking_.end());
}

void View::updateTracking(const Point* locationInWindow, const MouseEvent& event) {
    // Copies: an owner may add or remove rectangles from its notice.
    const auto areas = tracking_;
    for (const Tracking& area : areas) {
        const bool inside = locationInWindow && contains(area.rect, convertPointFromWindow(*locationInWindow));
        if (inside == area.inside) continue;
        for (auto& t : tracking_)
            if (t.tag == area.tag) t.inside = inside;
        if (inside)
            area.owner->mouseEntered(event);
        else
            area.owner->mouseExited(event);
    }
    for (const auto& subview : std::vector<std::shared_ptr<View>>(subviews_))
        subview->updateTracking(locationInWindow, event);
}

void View::prepareForDrawing() {
    if (isHidden()) return;
    viewWillDraw();
    // The subviews as they are now, held while they prepare (one may change the list): for the
    // usual few in room on the stack, as this runs before every frame is drawn.
    constexpr std::size_t few = 16;
    if (subviews_.size() <= few) {
        std::array<std::shared_ptr<View>, few> held;
        const std::size_t count = subviews_.size();
        std::copy(subviews_.begin(), subviews_.end(), held.begin());
        for (std::size_t i = 0; i < count; ++i) held[i]->prepareForDrawing();
        return;
    }
    for (const auto& subview : std::vector<std::shared_ptr<View>>(subviews_)) subview->prepareForDrawing();
}

}  // namespace Platform::Kit

namespace Platform::Kit {

void View::notifyWindowVisibility(bool visible) {
    windowVisibilityDidChange(visible);
    for (const auto& subview : std::vector<std::shared_ptr<View>>(subviews_)) subview->notifyWindowVisibility(visible);
}

}  // namespace Platform::Kit
