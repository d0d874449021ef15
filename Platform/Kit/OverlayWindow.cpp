#include "OverlayWindow.h"

#include "CompositorWatch.h"

#include "Application.h"
#include "OverlayInputWindow.h"
#include "OverlayRestacker.h"
#include "OverlayTicker.h"

#include <Platform/Base/Clock.h>
#include <Platform/Display/PointerEventReader.h>
#include <Platform/Display/Screen.h>
#include <Platform/Display/XTestEventPoster.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointingDevice>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QRegion>
#include <QWidget>
#include <QWindow>
#include <QMetaObject>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>

namespace Platform::Kit {

namespace {

std::vector<OverlayWindow*>& overlayRegistry() {
    static std::vector<OverlayWindow*> windows;
    return windows;
}

// changeAsOneFrame's nesting, and the windows whose shape waits for its end.
int frameDepth = 0;
std::vector<OverlayWindow*>& frameWindows() {
    static std::vector<OverlayWindow*> windows;
    return windows;
}

std::function<int64_t(const MouseEvent&)>& sourceProvider() {
    static std::function<int64_t(const MouseEvent&)> provider;
    return provider;
}

// Whether an XTest event at that root pixel matches a posting this process noted.
bool notedPosting(SyntheticEventType type, QPointF global) {
    using Platform::Display::PointerEventKind;
    const PointerEventKind kind = type == SyntheticEventType::LeftMouseDown ? PointerEventKind::Press
                                  : type == SyntheticEventType::LeftMouseUp ? PointerEventKind::Release
                                                                            : PointerEventKind::Motion;
    const unsigned button = kind == PointerEventKind::Motion ? 0 : 1;
    return Platform::Display::XTestPostNotes::shared().take(kind, static_cast<int>(std::lround(global.x())),
                                                             static_cast<int>(std::lround(global.y())), button,
                                                             Clock::shared()->now());
}

// Whether this process posted the event, by the pointer reader's rules: events of our own input
// devices, and XTest events matching a posting this process noted. Qt names the master pointer
// rather than the device that moved it, so any other device's event is matched against the notes.
bool postedByThisProcess(const QMouseEvent& e, SyntheticEventType type) {
    const QPointingDevice* device = e.pointingDevice();
    using Platform::Display::PointerEventSource;
    const PointerEventSource source = device ? Platform::Display::PointerEventReader::sourceForDeviceName(device->name().toStdString())
                                             : PointerEventSource::Other;
    return source == PointerEventSource::OwnDevice || notedPosting(type, e.globalPosition());
}

std::function<void(OverlayWindow&)>& paintObserver() {
    static std::function<void(OverlayWindow&)> observer;
    return observer;
}

double clockSeconds() {
    return std::chrono::duration<double>(Clock::shared()->now().time_since_epoch()).count();
}

// An event at a point of the window's pixels (y down). ownProcess is asked only when no source
// provider is installed.
MouseEvent mouseEventAt(const OverlayWindow& window, QPointF local, int qtModifiers, SyntheticEventType type,
                        const std::function<bool()>& ownProcess) {
    const double scale = window.backingScaleFactor();
    const Rect frame = window.frame();
    MouseEvent event;
    event.type = type;
    event.locationInWindow = {local.x() / scale, frame.size.height - local.y() / scale};
    event.modifierFlags = Application::modifierFlagsForQt(qtModifiers);
    event.clickCount = type == SyntheticEventType::LeftMouseDown ? 1 : 0;
    event.timestamp = clockSeconds();
    double firstHeight = 0;
    const auto screens = Platform::Screen::screens();
    if (!screens.empty()) firstHeight = screens.front()->frame().size.height;
    event.cgEvent.type = type;
    event.cgEvent.location = {frame.origin.x + event.locationInWindow.x,
                              firstHeight - (frame.origin.y + event.locationInWindow.y)};
    if (const auto& provider = sourceProvider())
        event.cgEvent.setIntegerValueField(SyntheticEventSourceUnixProcessID, provider(event));
    else if (ownProcess())
        event.cgEvent.setIntegerValueField(SyntheticEventSourceUnixProcessID, getpid());
    return event;
}

}  // namespace

struct OverlayWindow::Widget final : QWidget {
    OverlayWindow& owner;
    bool pressed = false;

    explicit Widget(OverlayWindow& window) : owner(window) {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint |
                       Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint);
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setMouseTracking(true);
    }

    // Gives the native window an alpha channel or the screen's depth, making it again if it
    // exists: with its geometry, flags, shape, opacity, cursor, input shape and visibility.
    void setTranslucent(bool translucent) {
        if (testAttribute(Qt::WA_TranslucentBackground) == translucent) return;
        setAttribute(Qt::WA_TranslucentBackground, translucent);
        setAttribute(Qt::WA_NoSystemBackground);
        if (!testAttribute(Qt::WA_WState_Created)) return;
        const bool visible = isVisible();
        const bool ignores = windowHandle() && windowHandle()->flags().testFlag(Qt::WindowTransparentForInput);
        if (visible) hide();
        destroy();
        create();
        if (ignores) windowHandle()->setFlag(Qt::WindowTransparentForInput, true);
        if (visible) show();
    }

    void paintEvent(QPaintEvent* e) override {
        owner.stopServerSteps();
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        if (painter.device()->devicePixelRatio() == 1) {
            // Each piece replaces its pixels.
            owner.renderPieces(e->region(), owner.backingScaleFactor(),
                               [&painter](const QImage& image, QPoint at) { painter.drawImage(at, image); });
        } else {
            painter.fillRect(rect(), Qt::transparent);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            const QRegion dirty = e->region();
            owner.draw(painter, owner.backingScaleFactor(), &dirty);
        }
        if (const auto& observer = paintObserver()) observer(owner);
    }

    MouseEvent eventFor(QMouseEvent* e, SyntheticEventType type) const {
        return mouseEventAt(owner, e->position(), static_cast<int>(e->modifiers()), type, [&] { return postedByThisProcess(*e, type); });
    }

    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        pressed = true;
        owner.sendEvent(eventFor(e, SyntheticEventType::LeftMouseDown));
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        owner.sendEvent(eventFor(e, pressed ? SyntheticEventType::LeftMouseDragged : SyntheticEventType::MouseMoved));
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton || !pressed) return;
        pressed = false;
        owner.sendEvent(eventFor(e, SyntheticEventType::LeftMouseUp));
    }
    void leaveEvent(QEvent*) override {
        if (owner.contentView_) owner.contentView_->updateTracking(nullptr, MouseEvent{});
    }
};

OverlayWindow::OverlayWindow(const Rect& contentRect) : rootLayer_(Layer::make()) {
    auto widget = std::make_unique<Widget>(*this);
    widget_ = widget.get();
    window_ = std::make_unique<Window>(std::move(widget));
    window_->setCanHide(true);
    // Decided before the native window exists, so that it is made once.
    widget_->setTranslucent(compositorRunning());
    rootLayer_->setNeedsDisplayHandler([this](const std::optional<Rect>& dirty) { needsDisplay(dirty); });
    overlayRegistry().push_back(this);
    if (OverlayInputWindow::available())
        inputWindow_ = std::make_unique<OverlayInputWindow>([this](const OverlayInputWindow::PointerEvent& e) {
            using Kind = OverlayInputWindow::PointerEvent::Kind;
            if (e.kind != Kind::Motion && e.button != 1) return;
            SyntheticEventType type = SyntheticEventType::MouseMoved;
            if (e.kind == Kind::Press) {
                inputWindowPressed_ = true;
                type = SyntheticEventType::LeftMouseDown;
            } else if (e.kind == Kind::Release) {
                if (!inputWindowPressed_) return;
                inputWindowPressed_ = false;
                type = SyntheticEventType::LeftMouseUp;
            } else if (inputWindowPressed_) {
                type = SyntheticEventType::LeftMouseDragged;
            }
            const QPointF global(e.rootX, e.rootY);
            const QPoint origin = widget_->geometry().topLeft();
            sendEvent(mouseEventAt(*this, global - QPointF(origin), OverlayInputWindow::qtModifiersForState(e.state), type,
                                   [&] { return notedPosting(type, global); }));
        });
    // The current cursor shows over every overlay window, and is set again only when it changes:
    // a window made after it was set shows it from the start.
    showCursor(*Cursor::currentCursor());
    setFrame(contentRect, false);
}

OverlayWindow::~OverlayWindow() {
    stopServerSteps();
    auto& windows = overlayRegistry();
    windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
    std::erase(frameWindows(), this);
    rootLayer_->setNeedsDisplayHandler(nullptr);
    if (contentView_) contentView_->setWindow(nullptr);
    inputWindow_.reset();
    window_.reset();
}

QWidget* OverlayWindow::widget() const {
    return widget_;
}

void OverlayWindow::setContentView(const std::shared_ptr<View>& view) {
    stopServerSteps();
    if (contentView_) {
        contentView_->layer().removeFromSuperlayer();
        contentView_->setWindow(nullptr);
    }
    contentView_ = view;
    if (!view) return;
    view->removeFromSuperview();
    view->setFrame({{0, 0}, frame_.size});
    rootLayer_->addSublayer(view->layerPtr());
    view->setWindow(this);
}

void OverlayWindow::setFrame(const Rect& frame, bool display) {
    stopServerSteps();
    // The window may now be on another screen.
    passScale_.reset();
    frame_ = frame;
    window_->setFrame(frame);
    rootLayer_->setFrame({{0, 0}, frame.size});
    if (contentView_) contentView_->setFrame({{0, 0}, frame.size});
    if (display) widget_->repaint();
    updateInputWindow();
}

void OverlayWindow::setBackgroundColor(std::optional<Color> color) {
    rootLayer_->setBackgroundColor(color);
}

void OverlayWindow::setAlphaValue(double alpha) {
    if (alpha_ == alpha) return;
    alpha_ = alpha;
    widget_->setWindowOpacity(std::clamp(alpha, 0.0, 1.0));
}

void OverlayWindow::setCanBecomeKeyWindow(bool can) {
    canBecomeKey_ = can;
    widget_->setWindowFlag(Qt::WindowDoesNotAcceptFocus, !can);
}

void OverlayWindow::setIgnoresMouseEvents(bool ignores) {
    // Letting the mouse through mid-press would unmap the input window that holds the press's
    // grab, and the release would go elsewhere: it waits for the release.
    ignoreAfterRelease_ = ignores && (inputWindowPressed_ || widget_->pressed);
    if (ignoreAfterRelease_) return;
    if (ignores == ignoresMouseEvents_) return;
    ignoresMouseEvents_ = ignores;
    ++inputShapeChanges_;
    // The platform window keeps its identity: only its input shape changes.
    widget_->winId();
    if (QWindow* handle = widget_->windowHandle()) handle->setFlag(Qt::WindowTransparentForInput, ignores);
    updateInputWindow();
}

// Without a compositor the window has the screen's depth: a deeper one would have the X server
// redirect it and composite its damage itself. With one it is made again with an alpha channel
// (and back when the compositor goes). Pixels outside the shape were let go stale while no
// compositor ran: all of them show now.
void OverlayWindow::noteCompositor() {
    stopServerSteps();
    const bool was = compositor_;
    passScale_.reset();
    compositor_ = compositorRunning();
    const bool key = window_->isKeyWindow();
    widget_->setTranslucent(compositor_);
    if (key && !window_->isKeyWindow()) window_->makeKeyAndOrderFront();
    if (compositor_ && !was) widget_->update();
}

void OverlayWindow::orderFront() {
    OverlayRestacker::install();
    noteCompositor();
    updateShape();
    window_->orderFront();
    updateInputWindow();
    restackInputWindows();
    if (contentView_) contentView_->notifyWindowVisibility(true);
}

void OverlayWindow::makeKeyAndOrderFront() {
    OverlayRestacker::install();
    noteCompositor();
    updateShape();
    if (canBecomeKey_)
        window_->makeKeyAndOrderFront();
    else
        window_->orderFront();
    updateInputWindow();
    restackInputWindows();
    if (contentView_) contentView_->notifyWindowVisibility(true);
}

void OverlayWindow::showCursor(const Cursor& cursor) {
    widget_->setCursor(cursor.qCursor());
    if (!inputWindow_) return;
    // The X cursor font's left_ptr and hand2.
    constexpr unsigned leftPointer = 68, hand = 60;
    switch (cursor.shape()) {
    case Cursor::Shape::Image:
        inputWindow_->setCursor(0, cursor.image(),
                                QPoint(static_cast<int>(cursor.hotSpot().x), static_cast<int>(cursor.hotSpot().y)));
        break;
    case Cursor::Shape::OpenHand:
        inputWindow_->setCursor(hand, QImage(), QPoint());
        break;
    case Cursor::Shape::Arrow:
        inputWindow_->setCursor(leftPointer, QImage(), QPoint());
        break;
    }
}

void OverlayWindow::restackInputWindows() {
    for (OverlayWindow* window : overlayRegistry())
        if (window->inputWindow_) window->inputWindow_->restackAboveSibling();
}

void OverlayWindow::orderOut() {
    stopServerSteps();
    window_->orderOut();
    updateInputWindow();
    if (contentView_) contentView_->notifyWindowVisibility(false);
}

void OverlayWindow::close() {
    stopServerSteps();
    window_->close();
    updateInputWindow();
    if (contentView_) contentView_->notifyWindowVisibility(false);
}

double OverlayWindow::backingScaleFactor() const {
    if (scaleOverride_) return *scaleOverride_;
    const auto screen = window_->screen();
    const double scale = screen ? screen->backingScaleFactor() : 1;
    return scale > 0 && std::isfinite(scale) ? scale : 1;
}

void OverlayWindow::draw(QPainter& painter, double scale, const QRegion* dirty) const {
    if (contentView_) contentView_->prepareForDrawing();
    painter.save();
    painter.scale(scale, scale);
    rootLayer_->render(painter, dirty);
    painter.restore();
}

QImage OverlayWindow::renderContents(double scale) const {
    const int w = static_cast<int>(std::ceil(frame_.size.width * scale));
    const int h = static_cast<int>(std::ceil(frame_.size.height * scale));
    QImage image(std::max(w, 1), std::max(h, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    draw(painter, scale);
    return image;
}

QRegion OverlayWindow::drawnShape(double scale) const {
    QRegion region;
    rootLayer_->addShape(region, frame_.size.height, scale);
    return region;
}

QRegion OverlayWindow::hitShape(double scale) const {
    QRegion region;
    if (!contentView_ || contentView_->isHidden()) return region;
    const Rect content = contentView_->frame();
    for (const auto& view : contentView_->subviews()) {
        if (view->isHidden()) continue;
        const Rect f = view->frame();
        const double left = content.origin.x + f.origin.x;
        const double top = frame_.size.height - (content.origin.y + f.origin.y + f.size.height);
        const QRect pixels(QPoint(static_cast<int>(std::floor(left * scale)), static_cast<int>(std::floor(top * scale))),
                           QPoint(static_cast<int>(std::ceil((left + f.size.width) * scale)) - 1,
                                  static_cast<int>(std::ceil((top + f.size.height) * scale)) - 1));
        if (pixels.isValid()) region += pixels;
    }
    return region;
}

QRegion OverlayWindow::extraInputShape() const {
    return inputWindow_ && inputWindow_->isMapped() ? inputWindow_->inputRegion() : QRegion();
}

void OverlayWindow::updateInputWindow(const QRegion* drawn, bool flush) {
    if (!inputWindow_) return;
    const bool wanted = !compositor_ && !ignoresMouseEvents_ && window_->isVisible();
    // The drawn parts take the mouse themselves (and show their cursors).
    QRegion input;
    if (wanted) {
        const double scale = passScale();
        input = hitShape(scale) - (drawn ? *drawn : drawnShape(scale));
    }
    inputWindow_->update(widget_->geometry(), input, wanted ? static_cast<unsigned long>(widget_->winId()) : 0, wanted, flush);
}

void OverlayWindow::needsDisplay(const std::optional<Rect>& dirty) {
    QRect pixels = widget_->rect();
    // Asked once for the changes one pass of the main loop draws together: a glide frame moves
    // dozens of layers, and the screen's scale is looked up through the screens' list.
    const double scale = passScale();
    if (dirty) {
        // y-up points → the widget's pixels.
        const double top = frame_.size.height - dirty->origin.y - dirty->size.height;
        // Every pixel the area touches.
        const int x0 = static_cast<int>(std::floor(dirty->origin.x * scale));
        const int y0 = static_cast<int>(std::floor(top * scale));
        const int x1 = static_cast<int>(std::ceil((dirty->origin.x + dirty->size.width) * scale));
        const int y1 = static_cast<int>(std::ceil((top + dirty->size.height) * scale));
        pixels = QRect(x0, y0, x1 - x0, y1 - y0);
    }
    if (immediateDirty_) {
        passScale_ = scale;
        *immediateDirty_ += pixels;
        return;
    }
    ++otherChanges_;
    // The steps drawn meanwhile join the model before the change is drawn.
    stopServerSteps();
    queueDisplay(&pixels, &pixels + 1);
    // Kept until the shape follows (which draws these pixels) and no longer.
    passScale_ = shapeUpdatePending_ ? std::optional<double>(scale) : std::nullopt;
}

void OverlayWindow::queueDisplay(const QRegion& pixels) {
    queueDisplay(pixels.begin(), pixels.end());
}

void OverlayWindow::queueDisplay(const QRect* begin, const QRect* end) {
    if (compositor_ || !widget_->isVisible()) {
        for (const QRect* rect = begin; rect != end; ++rect) widget_->update(*rect);
    } else {
        // Without a compositor only the shaped pixels show: the repaint waits for the new shape
        // and covers only what lies inside it. A glide moves the dimming strips, which are not
        // part of the shape, across most of the window on every frame.
        pendingDirty_.insert(pendingDirty_.end(), begin, end);
        // Many changes with no pass of the main loop between them: kept as their union.
        if (pendingDirty_.size() > 1024) {
            const QRegion all = unitedRects(pendingDirty_);
            pendingDirty_.assign(all.begin(), all.end());
        }
    }
    // The shape follows once per main-loop pass, however many layers changed in it.
    if (!compositor_ && !shapeUpdatePending_) {
        shapeUpdatePending_ = true;
        if (frameDepth > 0)
            frameWindows().push_back(this);
        else
            QMetaObject::invokeMethod(widget_, [this] { if (shapeUpdatePending_) followShape(); }, Qt::QueuedConnection);
    }
}

void OverlayWindow::changeAsOneFrame(const std::function<void()>& changes) {
    ++frameDepth;
    struct End {
        ~End() {
            if (--frameDepth > 0) return;
            // A window may close or go while another follows: each is taken off the list first.
            auto& windows = frameWindows();
            while (!windows.empty()) {
                OverlayWindow* window = windows.front();
                windows.erase(windows.begin());
                if (window->shapeUpdatePending_) window->followShape();
            }
        }
    } end;
    changes();
}

namespace {

// A pattern as the server tiles it: each image pixel a scale × scale square, as the painter's
// unsmoothed scaling draws it.
QImage serverTile(const QImage& pattern, int scale) {
    return pattern.scaled(pattern.size() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Appends to out the server's fills for one rectangle's layer fills, over the paint's
// transparent start unless the first fill covers it; tileOf names a pattern's tile.
template <class TileOf>
void serverFills(const QRect& rect, const std::vector<Layer::Fill>& fills, TileOf&& tileOf, std::vector<ServerFill>& out) {
    const auto at = [](const QRect& r) {
        ServerFill f;
        f.x = static_cast<int16_t>(r.x());
        f.y = static_cast<int16_t>(r.y());
        f.width = static_cast<uint16_t>(r.width());
        f.height = static_cast<uint16_t>(r.height());
        return f;
    };
    if (fills.empty() || fills.front().rect != rect) out.push_back(at(rect));
    for (const Layer::Fill& fill : fills) {
        ServerFill f = at(fill.rect);
        if (fill.pattern) {
            f.tile = tileOf(*fill.pattern);
            f.tileX = static_cast<int16_t>(fill.tileOrigin.x());
            f.tileY = static_cast<int16_t>(fill.tileOrigin.y());
        } else {
            f.pixel = fill.rgba;
        }
        out.push_back(f);
    }
}

}  // namespace

// Draws through the toolkit's own XCB connection: requests join the ones it queued (the new
// shape) and go out in one write, where Xlib would first take the socket over and flush them.
struct OverlayWindow::DirectTarget {
    xcb_connection_t* connection = nullptr;
    const QGuiApplication* application = nullptr;  // whose connection it is
    unsigned long window = 0;
    int depth = 0;
    xcb_gcontext_t gc = 0;
    // Whether the server can fill with our pixel values: TrueColor with 8-bit red, green, blue.
    bool fills = false;
    // Whether the server takes our images as they are: 32-bit pixels in this machine's byte order.
    bool images = false;
    std::size_t maxRequestBytes = 0;
    // Patterns uploaded once as server-side tiles, at the scale they were drawn at.
    struct Tile {
        qint64 key = 0;
        int scale = 0;
        xcb_pixmap_t pixmap = 0;
    };
    std::vector<Tile> tiles;
    // The pixels of rasterizing layers' areas kept on the server, with what was drawn there. A key
    // seen once waits for a second sighting before it is kept: drawings that change every frame
    // (a resize) are not kept.
    struct Raster {
        QSize size;
        std::vector<int64_t> key;
        xcb_pixmap_t pixmap = 0;
    };
    std::vector<Raster> rasters;
    ~DirectTarget() {
        // The connection closes with the application.
        if (!qGuiApp || qGuiApp != application) return;
        for (const Tile& tile : tiles) xcb_free_pixmap(connection, tile.pixmap);
        for (const xcb_pixmap_t pixmap : evictedTiles) xcb_free_pixmap(connection, pixmap);
        for (const Raster& raster : rasters)
            if (raster.pixmap) xcb_free_pixmap(connection, raster.pixmap);
        if (gc) xcb_free_gc(connection, gc);
        xcb_flush(connection);
    }
    xcb_pixmap_t createPixmap(QSize size) const;
    xcb_pixmap_t tile(const QImage& pattern, int scale);
    // Takes Expose events out of the window's events for this client, or puts them back; all
    // others stay as the toolkit selected them.
    void selectExposures(bool on) const {
        const uint32_t mask = on ? eventMask : eventMask & ~uint32_t(XCB_EVENT_MASK_EXPOSURE);
        xcb_change_window_attributes(connection, static_cast<xcb_window_t>(window), XCB_CW_EVENT_MASK, &mask);
    }
    uint32_t eventMask = 0;  // the toolkit's selection on the window
    void putImage(xcb_drawable_t drawable, const QImage& image, QPoint at);
    std::vector<uint8_t> imageRows;  // putImage's rows when the image's lines are padded
    // Queues a rectangle's fills; sendFills sends all queued ones grouped by colour and tile, with
    // as few changes of the GC as it can: the rectangles do not overlap, so only each one's own
    // order counts.
    void fill(const QRect& rect, const std::vector<Layer::Fill>& fills, int scale);
    void sendFills();
    // The queued rectangles' fills, one after the other: each rectangle's end in queuedEnds.
    // Kept from frame to frame with their room.
    std::vector<ServerFill> queuedFills;
    std::vector<std::size_t> queuedEnds;
    std::vector<std::size_t> sendCursor;     // sendFills': each rectangle's next fill
    std::vector<xcb_rectangle_t> sendBatch;  // sendFills': a request's rectangles
    std::vector<xcb_pixmap_t> queuedTiles;   // the queued fills' tiles
    std::vector<xcb_pixmap_t> evictedTiles;  // no longer kept, freed after the queued fills
};

void OverlayWindow::followShape() {
    shapeUpdatePending_ = false;
    // The scale the changes were taken at serves the shape, the input window and the drawing; the
    // next pass looks it up again.
    if (!passScale_) passScale_ = backingScaleFactor();
    struct Forget {
        std::optional<double>& scale;
        ~Forget() { scale.reset(); }
    } forget{passScale_};
    const QRegion before = widget_->mask();
    // Drawn straight onto the window, a frame draws every pixel its new shape adds: the server's
    // Exposes of them would only wake this thread to find them drawn.
    const bool quiet = !compositor_ && !before.isEmpty() && directTargetReady() && takesExpose(direct_->window);
    // The input window's changes go out with the frame's drawing.
    if (!compositor_) updateShape(false, quiet);
    const QRegion shape = widget_->mask();
    QRegion dirty = (compositor_ || shape.isEmpty() ? unitedRects(pendingDirty_) : unitedRectsWithin(pendingDirty_, shape)) |
                    (pendingExposed_ & shape);
    if (quiet) dirty |= shape - before;
    pendingDirty_.clear();
    pendingExposed_ = QRegion();
    // Shown on X and shaped before and after: the changes are drawn straight onto the window, with
    // no Qt paint and no backing-store flush. The server exposes the pixels the new shape adds
    // before it draws them: those Exposes need no repair.
    if (!compositor_ && !before.isEmpty() && !shape.isEmpty() && !dirty.isEmpty() && directTargetReady()) {
        drawnAfterShapeFrom_ = static_cast<uint16_t>(xcb_no_operation(direct_->connection).sequence);
        if (drawNow(dirty)) {
            drawnAfterShape_ = dirty;
            ++directFrames_;
            return;
        }
    }
    if (inputWindow_) inputWindow_->flush();
    widget_->update(dirty);
}

namespace {

// Whether an event the server made after the request of that sequence (low 16 bits) came before
// the request `marker`.
bool madeBefore(uint16_t sequence, uint16_t marker) {
    return static_cast<int16_t>(static_cast<uint16_t>(sequence - marker)) < 0;
}

}  // namespace

// The Expose events of overlay windows that repair them themselves.
struct OverlayWindow::ExposeFilter final : QAbstractNativeEventFilter {
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // Events come in the order the server made them: once one made after a frame's drawing
        // arrives, no Expose from before it is still to come.
        for (OverlayWindow* window : overlayRegistry())
            if (!window->drawnAfterShape_.isEmpty() && !madeBefore(event->sequence, window->drawnAfterShapeFrom_))
                window->drawnAfterShape_ = QRegion();
        if ((event->response_type & 0x7f) != XCB_EXPOSE) return false;
        const auto* e = reinterpret_cast<const xcb_expose_event_t*>(event);
        for (OverlayWindow* window : overlayRegistry()) {
            if (!window->takesExpose(e->window)) continue;
            window->exposed(QRect(e->x, e->y, e->width, e->height), e->sequence, e->count == 0);
            return true;
        }
        return false;
    }
    static void install() {
        static ExposeFilter* filter = nullptr;  // lives as long as the application's dispatcher
        if (filter) return;
        filter = new ExposeFilter;
        QCoreApplication::instance()->installNativeEventFilter(filter);
    }
};

bool OverlayWindow::takesExpose(unsigned long nativeWindow) const {
    // Qt still hears of the first Expose after a map, which lets it paint at all.
    const QWindow* handle = widget_->windowHandle();
    return direct_ && direct_->window == nativeWindow && !compositor_ && widget_->isVisible() && handle && handle->isExposed();
}

void OverlayWindow::exposed(const QRect& pixels, uint16_t sequence, bool last) {
    ++exposesTaken_;
    // Made before the last frame was drawn: its pixels were drawn over them.
    pendingExposed_ += madeBefore(sequence, drawnAfterShapeFrom_) ? QRegion(pixels) - drawnAfterShape_ : QRegion(pixels);
    // A pending shape draws them once it follows.
    if (!last || shapeUpdatePending_) return;
    // The border steps drawn on the ticker's thread join the model first.
    stopServerSteps();
    const QRegion repair = std::exchange(pendingExposed_, QRegion());
    if (!repair.isEmpty() && !drawNow(repair, false)) widget_->update(repair);
}

void OverlayWindow::DirectTarget::putImage(xcb_drawable_t drawable, const QImage& image, QPoint at) {
    const int width = image.width(), height = image.height();
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    // A request's header, then whole rows.
    if (width <= 0 || height <= 0 || image.depth() != 32 || row + 64 > maxRequestBytes) return;
    const int rowsPerRequest = static_cast<int>(std::min<std::size_t>((maxRequestBytes - 64) / row, 1 << 15));
    for (int y = 0; y < height; y += rowsPerRequest) {
        const int rows = std::min(rowsPerRequest, height - y);
        const uint8_t* data = image.constScanLine(y);
        if (static_cast<std::size_t>(image.bytesPerLine()) != row) {
            // The server takes rows with no padding but its own (32 bits: none here).
            imageRows.resize(row * static_cast<std::size_t>(rows));
            for (int r = 0; r < rows; ++r) std::memcpy(imageRows.data() + row * static_cast<std::size_t>(r), image.constScanLine(y + r), row);
            data = imageRows.data();
        }
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, gc, static_cast<uint16_t>(width), static_cast<uint16_t>(rows),
                      static_cast<int16_t>(at.x()), static_cast<int16_t>(at.y() + y), 0, static_cast<uint8_t>(depth),
                      static_cast<uint32_t>(row * static_cast<std::size_t>(rows)), data);
    }
}

xcb_pixmap_t OverlayWindow::DirectTarget::createPixmap(QSize size) const {
    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    xcb_create_pixmap(connection, static_cast<uint8_t>(depth), pixmap, static_cast<xcb_drawable_t>(window),
                      static_cast<uint16_t>(size.width()), static_cast<uint16_t>(size.height()));
    return pixmap;
}

xcb_pixmap_t OverlayWindow::DirectTarget::tile(const QImage& pattern, int scale) {
    for (const Tile& t : tiles)
        if (t.key == pattern.cacheKey() && t.scale == scale) return t.pixmap;
    const QImage image = serverTile(pattern, scale);
    if (image.isNull()) return 0;
    const xcb_pixmap_t pixmap = createPixmap(image.size());
    putImage(pixmap, image, QPoint(0, 0));
    // A few patterns at most: the oldest goes.
    if (tiles.size() >= 8) {
        // Queued fills may still tile with it: freed once they are sent.
        evictedTiles.push_back(tiles.front().pixmap);
        tiles.erase(tiles.begin());
    }
    tiles.push_back({pattern.cacheKey(), scale, pixmap});
    return pixmap;
}

void OverlayWindow::DirectTarget::fill(const QRect& rect, const std::vector<Layer::Fill>& fills, int scale) {
    serverFills(
        rect, fills,
        [&](const QImage& pattern) {
            queuedTiles.push_back(tile(pattern, scale));
            return static_cast<int>(queuedTiles.size() - 1);
        },
        queuedFills);
    queuedEnds.push_back(queuedFills.size());
}

void OverlayWindow::DirectTarget::sendFills() {
    const unsigned long planes = depth == 32 ? 0xffffffffUL : 0xffffffUL;
    const std::size_t rects = queuedEnds.size();
    std::vector<std::size_t>& next = sendCursor;
    next.clear();
    for (std::size_t i = 0; i < rects; ++i) next.push_back(i ? queuedEnds[i - 1] : 0);
    std::size_t left = queuedFills.size();
    // The GC's fill as last set: a tile pixmap at an origin, or a pixel.
    bool set = false;
    xcb_pixmap_t tilePixmap = 0;
    int16_t tileX = 0, tileY = 0;
    uint32_t pixel = 0;
    const auto pixmapOf = [&](const ServerFill& f) { return f.tile >= 0 ? queuedTiles[static_cast<std::size_t>(f.tile)] : xcb_pixmap_t(0); };
    const auto drawnAsSet = [&](const ServerFill& f) {
        if (!set || pixmapOf(f) != tilePixmap) return false;
        return f.tile >= 0 ? f.tileX == tileX && f.tileY == tileY : f.pixel == pixel;
    };
    // Consecutive rectangles with the same GC go out as one request.
    std::vector<xcb_rectangle_t>& batch = sendBatch;
    batch.clear();
    const auto send = [&] {
        if (batch.empty()) return;
        xcb_poly_fill_rectangle(connection, static_cast<xcb_drawable_t>(window), gc, static_cast<uint32_t>(batch.size()), batch.data());
        batch.clear();
    };
    // Well inside the smallest request size a server takes (256 KiB), 8 bytes a rectangle.
    constexpr std::size_t maxBatch = 8192;
    while (left > 0) {
        // The next fill of a rectangle that the GC draws as it is, else the first one waiting.
        std::size_t pick = rects, first = rects;
        for (std::size_t i = 0; i < rects; ++i) {
            if (next[i] == queuedEnds[i]) continue;
            if (drawnAsSet(queuedFills[next[i]])) {
                pick = i;
                break;
            }
            if (first == rects) first = i;
        }
        if (pick == rects) {
            pick = first;
            const ServerFill& f = queuedFills[next[pick]];
            set = true;
            tilePixmap = pixmapOf(f);
            tileX = f.tileX;
            tileY = f.tileY;
            pixel = f.pixel;
            send();
            if (f.tile >= 0) {
                // The values in the order of their mask bits.
                const uint32_t values[] = {XCB_FILL_STYLE_TILED, tilePixmap, static_cast<uint32_t>(static_cast<int32_t>(f.tileX)),
                                           static_cast<uint32_t>(static_cast<int32_t>(f.tileY))};
                xcb_change_gc(connection, gc, XCB_GC_FILL_STYLE | XCB_GC_TILE | XCB_GC_TILE_STIPPLE_ORIGIN_X | XCB_GC_TILE_STIPPLE_ORIGIN_Y,
                              values);
            } else {
                const uint32_t values[] = {static_cast<uint32_t>(f.pixel & planes), XCB_FILL_STYLE_SOLID};
                xcb_change_gc(connection, gc, XCB_GC_FOREGROUND | XCB_GC_FILL_STYLE, values);
            }
        }
        const ServerFill& f = queuedFills[next[pick]++];
        if (batch.size() == maxBatch) send();
        batch.push_back({f.x, f.y, f.width, f.height});
        --left;
    }
    send();
    queuedFills.clear();
    queuedEnds.clear();
    queuedTiles.clear();
    for (const xcb_pixmap_t pixmap : evictedTiles) xcb_free_pixmap(connection, pixmap);
    evictedTiles.clear();
}

void OverlayWindow::changeAndDrawNow(const std::function<void()>& changes) {
    QRegion dirty;
    QRegion* const outer = immediateDirty_;
    if (!outer) stopServerSteps();
    immediateDirty_ = &dirty;
    changes();
    immediateDirty_ = outer;
    if (!outer && !shapeUpdatePending_) passScale_.reset();
    if (dirty.isEmpty()) return;
    if (outer) {
        *outer += dirty;
        return;
    }
    if (!drawNow(dirty)) queueDisplay(dirty);
}

bool OverlayWindow::directTargetReady() {
    // A pending shape or paint would be overtaken: those pixels wait for it.
    if (shapeUpdatePending_ || !widget_->isVisible() || !widget_->testAttribute(Qt::WA_WState_Created)) return false;
    const unsigned long id = static_cast<unsigned long>(widget_->winId());
    // The platform and its connection are looked up once per native window and application
    // (each march step comes here).
    if (!direct_ || direct_->window != id || direct_->application != qGuiApp) {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        ::Display* display = x11 ? x11->display() : nullptr;
        if (!display) return false;
        // Once per native window: its visual and depth (one round trip), and a GC.
        auto target = std::make_unique<DirectTarget>();
        target->connection = x11->connection();
        target->application = qGuiApp;
        target->window = id;
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, id, &attributes)) return false;
        target->eventMask = static_cast<uint32_t>(attributes.your_event_mask);
        target->depth = attributes.depth;
        // Copies from kept pixmaps never need their hidden parts: no GraphicsExpose or NoExpose.
        const uint32_t noExposures = 0;
        target->gc = xcb_generate_id(target->connection);
        xcb_create_gc(target->connection, target->gc, static_cast<xcb_drawable_t>(id), XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
        const Visual* v = attributes.visual;
        target->fills = v && v->c_class == TrueColor && v->red_mask == 0xff0000 && v->green_mask == 0xff00 && v->blue_mask == 0xff;
        const xcb_setup_t* setup = xcb_get_setup(target->connection);
        bool thirtyTwoBits = false;
        for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats))
            if (formats.data->depth == attributes.depth)
                thirtyTwoBits = formats.data->bits_per_pixel == 32 && formats.data->scanline_pad <= 32;
        target->images = thirtyTwoBits && setup->image_byte_order == (Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? XCB_IMAGE_ORDER_LSB_FIRST
                                                                                                         : XCB_IMAGE_ORDER_MSB_FIRST);
        // In bytes; the server's limit (with big requests where it has them).
        target->maxRequestBytes = static_cast<std::size_t>(xcb_get_maximum_request_length(target->connection)) * 4;
        direct_ = std::move(target);
        ExposeFilter::install();
    }
    // The 32-bit pixels of QImage's premultiplied ARGB are what 24- and 32-deep TrueColor take.
    return (direct_->depth == 24 || direct_->depth == 32) && direct_->images;
}

QRegion OverlayWindow::shownPart(const QRegion& pixels) const {
    // Without a compositor only the shaped pixels show (the changes keep the shape).
    QRegion target = pixels & widget_->rect();
    if (!compositor_ && !widget_->mask().isEmpty()) target &= widget_->mask();
    return target;
}

QRegion OverlayWindow::planFills(const QRegion& target, double scale,
                                 const std::function<void(const QRect&, const std::vector<Layer::Fill>&)>& fill) const {
    // Rectangles of opaque colour and pattern fills are drawn by the server (a pattern's tile is
    // uploaded once): a few tiny requests and no rendering here. The rest is rendered here.
    if (contentView_) contentView_->prepareForDrawing();
    // The rendered rectangles, made a region once at the end.
    std::vector<QRect> rendered;
    rendered.reserve(static_cast<std::size_t>(target.rectCount()));
    // The layers are planned once over all the pixels; each rectangle takes its part.
    std::optional<Layer::FillSteps> steps;
    std::vector<Layer::Fill> fills;  // each rectangle's, in one vector's room
    fills.reserve(16);
    const auto tryFill = [&](const QRect& rect, QRegion& others) {
        if (!steps) steps = rootLayer_->fillStepsFor(target.boundingRect(), scale);
        Layer::fillsFor(*steps, rect, others, fills);
        if (!others.isEmpty()) return false;
        fill(rect, fills);
        return true;
    };
    for (const QRect& rect : target) {
        QRegion others;
        if (!direct_->fills) {
            rendered.push_back(rect);
        } else if (!tryFill(rect, others)) {
            // What some layer draws otherwise is rendered; the rest may still be filled.
            if (others.rectCount() == 1 && others.boundingRect().contains(rect)) {
                rendered.push_back(rect);
                continue;
            }
            others &= rect;
            rendered.insert(rendered.end(), others.begin(), others.end());
            for (const QRect& part : QRegion(rect) - others) {
                QRegion more;
                if (!tryFill(part, more)) rendered.push_back(part);
            }
        }
    }
    return unitedRects(rendered);
}

void OverlayWindow::renderPieces(const QRegion& pixels, double scale, const std::function<void(const QImage&, QPoint)>& put) const {
    // The painter hands a fill of 96 rows or more to its thread pool.
    constexpr int rows = 64;
    constexpr auto format = QImage::Format_ARGB32_Premultiplied;
    if (pixels.isEmpty()) return;
    const int width = pixels.boundingRect().width();
    if (pieceBuffer_.width() < width) pieceBuffer_ = QImage(width, rows, format);
    if (pieceBuffer_.isNull()) return;
    if (contentView_) contentView_->prepareForDrawing();
    for (const QRect& rect : pixels) {
        for (int y = rect.top(); y <= rect.bottom(); y += rows) {
            const QRect piece(rect.left(), y, rect.width(), std::min(rows, rect.bottom() + 1 - y));
            const QRect area(QPoint(0, 0), piece.size());
            {
                // The buffer keeps its paint engine from piece to piece.
                QPainter painter(&pieceBuffer_);
                painter.setClipRect(area);
                painter.setCompositionMode(QPainter::CompositionMode_Source);
                painter.fillRect(area, Qt::transparent);
                painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
                painter.translate(-piece.topLeft());
                painter.scale(scale, scale);
                // The dirty region is in the painter's device pixels: the buffer's.
                const QRegion dirty(area);
                rootLayer_->render(painter, &dirty);
            }
            put(QImage(pieceBuffer_.constBits(), piece.width(), piece.height(), pieceBuffer_.bytesPerLine(), format), piece.topLeft());
        }
    }
}

bool OverlayWindow::drawNow(const QRegion& pixels, bool frame) {
    if (!directTargetReady()) return false;
    const double scale = passScale();
    const QRegion rendered = planFills(shownPart(pixels), scale, [&](const QRect& rect, const std::vector<Layer::Fill>& fills) {
        direct_->fill(rect, fills, static_cast<int>(std::lround(scale)));
        ++serverFilledRects_;
    });
    direct_->sendFills();
    renderPieces(putRasterized(rendered, scale), scale,
                 [this](const QImage& image, QPoint at) { direct_->putImage(direct_->window, image, at); });
    xcb_flush(direct_->connection);
    if (const auto& observer = paintObserver(); observer && frame) observer(*this);
    return true;
}

QRegion OverlayWindow::putRasterized(const QRegion& pixels, double scale) {
    // A few kept areas of a modest size: a toolbar, not the window.
    constexpr std::size_t maxRasters = 4;
    constexpr qint64 maxRasterPixels = 1 << 20;
    std::vector<QRect> areas;
    rootLayer_->addRasterizedRects(areas, scale);
    QRegion left = pixels;
    for (const QRect& area : areas) {
        const QRect r = area & widget_->rect();
        const QRegion wanted = left & r;
        if (wanted.isEmpty() || static_cast<qint64>(r.width()) * r.height() > maxRasterPixels) continue;
        auto key = rootLayer_->renderKey(r, scale);
        if (!key) continue;
        auto& rasters = direct_->rasters;
        auto kept = std::find_if(rasters.begin(), rasters.end(), [&](const auto& raster) { return raster.key == *key; });
        if (kept == rasters.end()) {
            if (rasters.size() >= maxRasters) {
                if (rasters.front().pixmap) xcb_free_pixmap(direct_->connection, rasters.front().pixmap);
                rasters.erase(rasters.begin());
            }
            rasters.push_back({r.size(), std::move(*key), 0});
            continue;
        }
        if (!kept->pixmap) {
            kept->pixmap = direct_->createPixmap(r.size());
            renderPieces(QRegion(r), scale, [&](const QImage& image, QPoint at) {
                direct_->putImage(kept->pixmap, image, at - r.topLeft());
            });
        }
        for (const QRect& part : wanted)
            xcb_copy_area(direct_->connection, kept->pixmap, static_cast<xcb_drawable_t>(direct_->window), direct_->gc,
                          static_cast<int16_t>(part.x() - r.x()), static_cast<int16_t>(part.y() - r.y()), static_cast<int16_t>(part.x()),
                          static_cast<int16_t>(part.y()), static_cast<uint16_t>(part.width()), static_cast<uint16_t>(part.height()));
        ++rasterCopies_;
        left -= wanted;
    }
    return left;
}

struct OverlayWindow::ServerStepsRun {
    std::shared_ptr<OverlayTicker> ticker;
    uint64_t id = 0;
    std::function<void(unsigned long)> fold;
};

bool OverlayWindow::startServerSteps(int period, std::chrono::nanoseconds interval, const std::function<void()>& change,
                                     std::function<void(unsigned long)> fold) {
    stopServerSteps();
    const bool ready = period > 0 && static_cast<std::size_t>(period) <= OverlayTicker::maxSteps && pendingDirty_.empty() &&
                       directTargetReady() && direct_->fills;
    const double scale = backingScaleFactor();
    const int wholeScale = static_cast<int>(std::lround(scale));
    ServerSteps steps;
    steps.window = static_cast<uint32_t>(direct_ ? direct_->window : 0);
    steps.depth = static_cast<uint8_t>(direct_ ? direct_->depth : 24);
    steps.interval = interval;
    std::vector<qint64> tileKeys;
    bool recorded = ready;
    for (int i = 0; i < std::max(period, 0); ++i) {
        QRegion dirty;
        QRegion* const outer = immediateDirty_;
        immediateDirty_ = &dirty;
        change();
        immediateDirty_ = outer;
        if (!outer && !shapeUpdatePending_) passScale_.reset();
        if (!recorded) continue;
        std::vector<ServerFill> step;
        const QRegion rendered = planFills(shownPart(dirty), scale, [&](const QRect& rect, const std::vector<Layer::Fill>& fills) {
            serverFills(rect, fills, [&](const QImage& pattern) {
                const auto known = std::find(tileKeys.begin(), tileKeys.end(), pattern.cacheKey());
                if (known != tileKeys.end()) return static_cast<int>(known - tileKeys.begin());
                const QImage image = serverTile(pattern, wholeScale);
                ServerSteps::Tile tile;
                if (image.width() <= OverlayTicker::maxTileSide && image.height() <= OverlayTicker::maxTileSide) {
                    tile.width = static_cast<uint16_t>(image.width());
                    tile.height = static_cast<uint16_t>(image.height());
                    for (int y = 0; y < image.height(); ++y) {
                        const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
                        tile.pixels.insert(tile.pixels.end(), row, row + image.width());
                    }
                }
                steps.tiles.push_back(std::move(tile));
                tileKeys.push_back(pattern.cacheKey());
                return static_cast<int>(tileKeys.size() - 1);
            }, step);
        });
        recorded = rendered.isEmpty() && !step.empty();
        steps.steps.push_back(std::move(step));
    }
    if (!recorded) return false;
    leaveOutUnchangingPixels(steps);
    auto ticker = OverlayTicker::shared();
    const auto id = ticker ? ticker->startSteps(std::move(steps)) : std::nullopt;
    if (!id) return false;
    serverSteps_ = std::make_unique<ServerStepsRun>(ServerStepsRun{std::move(ticker), *id, std::move(fold)});
    return true;
}

void OverlayWindow::stopServerSteps() {
    if (!serverSteps_) return;
    // Cleared first: the fold's own changes come back here.
    const auto run = std::move(serverSteps_);
    const unsigned long drawn = run->ticker->stopSteps(run->id);
    if (run->fold) run->fold(drawn);
}

unsigned long OverlayWindow::serverStepsDrawn() const {
    return serverSteps_ ? serverSteps_->ticker->stepsDrawn(serverSteps_->id) : 0;
}

void OverlayWindow::updateShape(bool flushInput, bool quiet) {
    if (compositor_) {
        if (!widget_->mask().isEmpty()) widget_->clearMask();
        updateInputWindow(nullptr, flushInput);
        return;
    }
    QRegion shape = drawnShape(passScale());
    // An empty mask means "no shape" to Qt: keep one pixel so nothing covers the desktop.
    if (shape.isEmpty()) shape = QRegion(0, 0, 1, 1);
    if (shape != widget_->mask()) {
        if (quiet) direct_->selectExposures(false);
        widget_->setMask(shape);
        if (quiet) direct_->selectExposures(true);
    }
    updateInputWindow(&shape, flushInput);
}

void OverlayWindow::sendEvent(const MouseEvent& event) {
    if (!contentView_) return;
    switch (event.type) {
    case SyntheticEventType::LeftMouseDown: {
        View* hit = contentView_->hitTest(event.locationInWindow);
        pressedView_ = hit ? hit->shared_from_this() : nullptr;
        if (pressedView_)
            pressedView_->mouseDown(event);
        else
            mouseDown(event);
        break;
    }
    case SyntheticEventType::LeftMouseDragged:
        if (pressedView_)
            pressedView_->mouseDragged(event);
        else
            mouseDragged(event);
        break;
    case SyntheticEventType::LeftMouseUp: {
        auto view = std::move(pressedView_);
        if (view)
            view->mouseUp(event);
        else
            mouseUp(event);
        if (ignoreAfterRelease_ && !inputWindowPressed_ && !widget_->pressed) setIgnoresMouseEvents(true);
        break;
    }
    case SyntheticEventType::MouseMoved:
        contentView_->updateTracking(&event.locationInWindow, event);
        contentView_->mouseMoved(event);
        break;
    default:
        break;
    }
}

void OverlayWindow::setEventSourceProvider(std::function<int64_t(const MouseEvent&)> provider) {
    sourceProvider() = std::move(provider);
}

void OverlayWindow::setPaintObserver(std::function<void(OverlayWindow&)> observer) {
    paintObserver() = std::move(observer);
}

const std::vector<OverlayWindow*>& OverlayWindow::overlayWindows() {
    return overlayRegistry();
}

bool OverlayWindow::compositorRunning() {
    return CompositorWatch::shared().compositorRunning();
}

}  // namespace Platform::Kit
