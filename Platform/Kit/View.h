#pragma once
// Views of the overlay windows: a y-up frame in the superview's points, a backing layer that is
// a sublayer of the superview's (so the layer tree is the view tree plus any extra layers),
// hidden and alpha through the layer, hit testing, the mouse responder chain (a view that does
// not handle a press passes it to its superview, the content view to its window), cursors and
// tracking rectangles. Owned by their superview; main thread only.
#include <Platform/Base/Geometry.h>
#include <Platform/Display/SyntheticEvent.h>
#include <Platform/Kit/Layer.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCursor;

namespace Platform::Kit {

class OverlayWindow;
class View;

// A mouse event as the overlay windows deliver it.
struct MouseEvent {
    SyntheticEventType type = SyntheticEventType::Null;
    Point locationInWindow;  // window points, y up
    uint32_t modifierFlags = 0;
    int clickCount = 0;
    double timestamp = 0;  // seconds on the shared clock
    // The Quartz event (global, y down), with the source process field when the window layer
    // could tell who posted it.
    SyntheticEvent cgEvent;
};

// A cursor: the arrow, the open hand or an image with a hot spot in points.
class Cursor : public std::enable_shared_from_this<Cursor> {
public:
    enum class Shape { Arrow, OpenHand, Image };
    static std::shared_ptr<Cursor> arrowCursor();
    static std::shared_ptr<Cursor> openHandCursor();
    // The hot spot is clamped into the image; a null image gives the arrow's shape.
    static std::shared_ptr<Cursor> cursorWithImage(const QImage& image, Point hotSpot);
    // The cursor last set (the arrow at first).
    static std::shared_ptr<Cursor> currentCursor();
    // Makes it current and shows it over every overlay window.
    void set();

    Shape shape() const { return shape_; }
    Point hotSpot() const { return hotSpot_; }
    const QImage& image() const { return image_; }
    QCursor qCursor() const;

private:
    Shape shape_ = Shape::Arrow;
    QImage image_;
    Point hotSpot_;
};

// Receives enter and exit of a tracking rectangle.
class TrackingOwner {
public:
    virtual ~TrackingOwner() = default;
    virtual void mouseEntered(const MouseEvent&) {}
    virtual void mouseExited(const MouseEvent&) {}
};

class View : public std::enable_shared_from_this<View>, public TrackingOwner {
public:
    explicit View(const Rect& frame = {});
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    Layer& layer() const { return *layer_; }
    const std::shared_ptr<Layer>& layerPtr() const { return layer_; }

    Rect frame() const { return layer_->frame(); }
    virtual void setFrame(const Rect& frame);
    Rect bounds() const { return layer_->bounds(); }
    bool isHidden() const { return layer_->isHidden(); }
    void setHidden(bool hidden) { layer_->setHidden(hidden); }
    double alphaValue() const { return layer_->opacity(); }
    void setAlphaValue(double alpha) { layer_->setOpacity(alpha); }

    void addSubview(const std::shared_ptr<View>& view);
    void removeFromSuperview();
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    View* superview() const { return superview_; }
    OverlayWindow* window() const;

    // The deepest visible view under the point (in the superview's coordinates), this view
    // itself when no subview takes it, null outside.
    virtual View* hitTest(Point pointInSuperview);
    // Window points ↔ this view's points.
    Point convertPointFromWindow(Point point) const;
    Rect convertRectToWindow(Rect rect) const;

    virtual bool acceptsFirstMouse() const { return false; }
    virtual std::shared_ptr<Cursor> cursor() const { return nullptr; }

    // The responder chain: unhandled presses go to the superview, then to the window.
    virtual void mouseDown(const MouseEvent& event);
    virtual void mouseDragged(const MouseEvent& event);
    virtual void mouseUp(const MouseEvent& event);
    virtual void mouseMoved(const MouseEvent& event);

    // Tracking rectangles in this view's points; tags start at 1. The owner is held weakly by
    // pointer: it removes its rectangles before it goes.
    long addTrackingRect(const Rect& rect, TrackingOwner* owner);
    void removeTrackingRect(long tag);
    std::size_t trackingRectCount() const { return tracking_.size(); }
    // Enter and exit notices for the pointer at this window point (null: the pointer left).
    void updateTracking(const Point* locationInWindow, const MouseEvent& event);

    // Before each paint, top-down.
    virtual void viewWillDraw() {}
    virtual void viewDidMoveToSuperview() {}
    virtual void viewDidMoveToWindow() {}
    // The window was shown or hidden (views with timers run them only while shown).
    virtual void windowVisibilityDidChange(bool /*visible*/) {}
    void prepareForDrawing();
    void notifyWindowVisibility(bool visible);

private:
    friend class OverlayWindow;
    void setWindow(OverlayWindow* window);
    enum class Responder { Down, Dragged, Up, Moved };
    void passToNextResponder(Responder which, const MouseEvent& event);

    std::shared_ptr<Layer> layer_;
    std::vector<std::shared_ptr<View>> subviews_;
    View* superview_ = nullptr;
    OverlayWindow* window_ = nullptr;
    struct Tracking {
        long tag;
        Rect rect;
        TrackingOwner* owner;
        bool inside;
    };
    std::vector<Tracking> tracking_;
    long nextTag_ = 1;
};

}  // namespace Platform::Kit
