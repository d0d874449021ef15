#pragma once
// A borderless overlay window (override-redirect, above other clients by the Kit's restacking)
// whose contents are a View tree drawn with QPainter at the screen's backing scale: one point is
// `scale` device pixels, so a 0.5-point line on a scale-2 screen is one pixel. Transparent
// where nothing is drawn: with a compositor through an ARGB visual, without one through the X
// Shape extension on a window of the screen's depth (the window's shape is what its layers draw,
// translucent covers excepted); the native window is made again, unchanged otherwise, when a
// compositor is seen to come or go at a show. Ignoring mouse events sets the window's input
// shape (empty or whole); it never re-creates the window, and the platform is called only on a
// change. Without a compositor X clips input to
// the drawn shape, so an input-only window just above takes the rest of the views' hit areas.
//
// Mouse presses go to the view under the pointer, drags and the release to the view that took
// the press; what no view handles reaches the window's own handlers. Main thread only.
#include <Platform/Base/Geometry.h>
#include <Platform/Kit/View.h>
#include <Platform/Kit/Window.h>

#include <QImage>
#include <QRegion>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace Platform::Kit {

class OverlayInputWindow;

inline constexpr int SelectionWindowLevel = 26;
// Joins every workspace and stays in place.
inline constexpr int CollectionBehaviorAllSpacesStationary = 17;

class OverlayWindow {
public:
    // Hidden, ignoring no mouse events, at the normal level; frame in global Cocoa points.
    explicit OverlayWindow(const Rect& contentRect);
    virtual ~OverlayWindow();
    OverlayWindow(const OverlayWindow&) = delete;
    OverlayWindow& operator=(const OverlayWindow&) = delete;

    Window& window() const { return *window_; }
    QWidget* widget() const;

    View* contentView() const { return contentView_.get(); }
    void setContentView(const std::shared_ptr<View>& view);

    Rect frame() const { return frame_; }
    // Moves the window and sizes the content view to it; display draws now.
    void setFrame(const Rect& frame, bool display);
    void setLevel(int level) { window_->setLevel(level); }
    int level() const { return window_->level(); }
    void setTitle(const std::string& title) { window_->setTitle(title); }
    std::string title() const { return window_->title(); }
    // Drawn under the content view and left out of the shape (a translucent cover).
    void setBackgroundColor(std::optional<Color> color);
    void setAlphaValue(double alpha);
    double alphaValue() const { return alpha_; }
    void setCanBecomeKeyWindow(bool can);
    bool canBecomeKeyWindow() const { return canBecomeKey_; }
    void setCollectionBehavior(int behavior) { collectionBehavior_ = behavior; }
    int collectionBehavior() const { return collectionBehavior_; }

    void setIgnoresMouseEvents(bool ignores);
    bool ignoresMouseEvents() const { return ignoresMouseEvents_; }
    // How often the platform's input shape was set (tests).
    unsigned long inputShapeChanges() const { return inputShapeChanges_; }

    void orderFront();
    void makeKeyAndOrderFront();
    void orderOut();
    void close();
    bool isVisible() const { return window_->isVisible(); }
    bool isKeyWindow() const { return window_->isKeyWindow(); }

    // The backing scale of the screen holding the window (1 without screens), or the one set.
    double backingScaleFactor() const;
    void setBackingScaleFactorOverride(std::optional<double> scale) {
        scaleOverride_ = scale;
        passScale_.reset();
    }

    // The contents at that scale: points × scale pixels (goldens, and the paint itself).
    QImage renderContents(double scale) const;
    // dirty: the device pixels being repainted (null: all).
    void draw(QPainter& painter, double scale, const QRegion* dirty = nullptr) const;
    // The device-pixel region that the layers draw (the window's shape without a compositor).
    QRegion drawnShape(double scale) const;
    // The device-pixel region where the content view's visible subviews take the mouse.
    QRegion hitShape(double scale) const;
    // The input-only window's input region (empty when it takes nothing; tests).
    QRegion extraInputShape() const;

    // Applies changes that keep the window's shape (a pattern moving inside its clipping layer)
    // and, while the window shows on X, draws the pixels they dirtied straight onto it: the
    // layers rendered for those pixels alone and put with one request each, no Qt paint, no
    // backing-store flush and no round trip. Otherwise (hidden, no X window) they are drawn at
    // the next paint as usual.
    void changeAndDrawNow(const std::function<void()>& changes);
    // Rectangles that changeAndDrawNow had the X server fill (opaque colours and patterns) rather
    // than render here (tests).
    unsigned long serverFilledRects() const { return serverFilledRects_; }

    // Hands a change that repeats with that period (after `period` changes the window looks as it
    // did) to the overlay ticker's thread, so that it runs with no main-loop wake: the change is
    // applied `period` times here, the server's fills of each recorded, and the thread draws them
    // in turn, one every interval. Any other change to the window (a layer, its frame, a show or
    // hide, a paint, a close) first stops them and calls fold with how many steps the thread
    // drew, for the caller to apply to its model before that change. False when the steps cannot
    // run there (not shown on X, a change dirtying what the server cannot fill, no ticker); the
    // changes are applied all the same.
    bool startServerSteps(int period, std::chrono::nanoseconds interval, const std::function<void()>& change,
                          std::function<void(unsigned long)> fold);
    void stopServerSteps();
    bool serverStepsRunning() const { return serverSteps_ != nullptr; }
    // Steps the thread has drawn since they started (tests).
    unsigned long serverStepsDrawn() const;
    // How often the contents changed other than through changeAndDrawNow or recording.
    unsigned long otherChanges() const { return otherChanges_; }
    // Changes of the shape whose pixels were drawn straight onto the X window (tests).
    unsigned long directFrames() const { return directFrames_; }
    // Areas of rasterizing layers that drawNow put from pixels kept on the X server (tests).
    unsigned long rasterCopies() const { return rasterCopies_; }
    // Expose rectangles the X server sent for the window that it took to repair itself (tests).
    unsigned long exposesTaken() const { return exposesTaken_; }

    // Dispatches an event as the window system would (the widget's handlers call it).
    void sendEvent(const MouseEvent& event);
    // Presses and moves that no view handled.
    virtual void mouseDown(const MouseEvent&) {}
    virtual void mouseDragged(const MouseEvent&) {}
    virtual void mouseUp(const MouseEvent&) {}
    virtual void mouseMoved(const MouseEvent&) {}

    // Marks events with their source process (SyntheticEventSourceUnixProcessID), replacing the
    // default: this process's id for events of its own input devices and for XTest events it
    // noted posting (XTestPostNotes), as the pointer reader tells them; 0 otherwise.
    static void setEventSourceProvider(std::function<int64_t(const MouseEvent&)> provider);
    static const std::vector<OverlayWindow*>& overlayWindows();
    // Called after each paint of any overlay window (benchmarks count frames with it).
    static void setPaintObserver(std::function<void(OverlayWindow&)> observer);
    // Runs changes that make one frame (an animation's step): the windows whose shape they change
    // follow it and draw at the end, in the same pass of the main loop, rather than on a posted
    // event's later pass. Nests: the outermost call draws.
    static void changeAsOneFrame(const std::function<void()>& changes);
    // Whether a compositor owns the screen's _NET_WM_CM_S selection (the kit's one compositor watch).
    static bool compositorRunning();
    // Shows the cursor over the window: its widget's drawn parts and the input-only window's
    // areas. A new window starts out showing the current cursor.
    void showCursor(const Cursor& cursor);
    // Puts each input-only window back right above its overlay (after any restacking).
    static void restackInputWindows();

    struct Widget;

private:
    void needsDisplay(const std::optional<Rect>& dirty);
    // The scale the pending changes were taken at, else the screen's.
    double passScale() const { return passScale_ ? *passScale_ : backingScaleFactor(); }
    // Repaints those widget pixels at the next paint (without a compositor, once the shape follows).
    void queueDisplay(const QRegion& pixels);
    // The same for those rectangles (a moved layer's one, with no region made for it).
    void queueDisplay(const QRect* begin, const QRect* end);
    // Sets the shape the layers now draw and draws the pixels changed meanwhile.
    void followShape();
    // Draws those widget pixels onto the X window now; false when it cannot. frame: a paint that
    // the paint observer hears of (a repair after an Expose is none).
    bool drawNow(const QRegion& pixels, bool frame = true);
    // Whether this window repairs the X server's Expose events on that native window itself (shown
    // and drawn straight onto it, without a compositor): Qt would put its backing store, which
    // straight drawing leaves behind.
    bool takesExpose(unsigned long nativeWindow) const;
    // One rectangle of an Expose the server made after that request (its sequence's low 16 bits);
    // last: the end of its series.
    void exposed(const QRect& pixels, uint16_t sequence, bool last);
    // The X window's target for drawNow, made once per native window; null off X.
    bool directTargetReady();
    // Calls fill with each rectangle of target (widget pixels) and the fills that draw it, and
    // returns what the server cannot fill.
    QRegion planFills(const QRegion& target, double scale, const std::function<void(const QRect&, const std::vector<Layer::Fill>&)>& fill) const;
    // target cut to what shows (without a compositor, the shape).
    QRegion shownPart(const QRegion& pixels) const;
    // Renders those device pixels in pieces of a few rows and hands each to put (its image is
    // reused for the next piece). Qt's raster painter splits a fill over many rows among its
    // worker threads: a piece's fills stay on this thread.
    void renderPieces(const QRegion& pixels, double scale, const std::function<void(const QImage&, QPoint)>& put) const;
    // Puts the pixels of rasterizing layers' areas that the X server keeps from an earlier frame
    // with the same drawing there, and returns the rest of those pixels, still to be drawn.
    QRegion putRasterized(const QRegion& pixels, double scale);
    // flushInput: off when the caller flushes the display right after. quiet: the server sends no
    // Exposes for what the new shape adds (the caller draws it).
    void updateShape(bool flushInput = true, bool quiet = false);
    // drawn: the drawn shape when the caller has it.
    void updateInputWindow(const QRegion* drawn = nullptr, bool flush = true);
    void noteCompositor();

    std::unique_ptr<Window> window_;
    Widget* widget_ = nullptr;  // owned by window_
    std::shared_ptr<Layer> rootLayer_;
    std::shared_ptr<View> contentView_;
    std::shared_ptr<View> pressedView_;
    Rect frame_;
    double alpha_ = 1;
    bool canBecomeKey_ = true;
    int collectionBehavior_ = 0;
    bool ignoresMouseEvents_ = false;
    unsigned long inputShapeChanges_ = 0;
    bool compositor_ = true;
    std::optional<double> scaleOverride_;
    std::unique_ptr<OverlayInputWindow> inputWindow_;
    bool inputWindowPressed_ = false;
    bool ignoreAfterRelease_ = false;  // asked to let the mouse through while a press was held
    bool shapeUpdatePending_ = false;
    std::vector<QRect> pendingDirty_;  // widget pixels to repaint once the shape follows (no compositor)
    QRegion pendingExposed_;             // widget pixels the server exposed, not yet repaired
    QRegion drawnAfterShape_;            // what the last frame drew straight after its shape
    uint16_t drawnAfterShapeFrom_ = 0;  // the request just before that drawing
    struct ExposeFilter;
    QRegion* immediateDirty_ = nullptr;  // collects the pixels changeAndDrawNow's changes dirty
    std::optional<double> passScale_;    // the scale the pending changes' pixels were taken at
    unsigned long serverFilledRects_ = 0;
    struct DirectTarget;
    std::unique_ptr<DirectTarget> direct_;  // the X window's visual and a GC, for drawNow
    mutable QImage pieceBuffer_;             // renderPieces' pixels
    struct ServerStepsRun;
    std::unique_ptr<ServerStepsRun> serverSteps_;
    unsigned long otherChanges_ = 0;
    unsigned long directFrames_ = 0;
    unsigned long rasterCopies_ = 0;
    unsigned long exposesTaken_ = 0;
};

}  // namespace Platform::Kit
