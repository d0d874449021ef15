#include "OverlayInputWindow.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QVector>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <vector>

namespace Platform::Kit {

namespace {

::Display* qtDisplay() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

xcb_connection_t* qtConnection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The input shape goes out on the toolkit's XCB connection, with the frame's drawing in one write:
// Xlib would first take the socket over and flush what the toolkit queued. The request is
// ShapeRectangles (Set, Unsorted) of the SHAPE extension, laid out as its protocol has it.
xcb_extension_t shapeExtension = {"SHAPE", 0};

void setInputShape(xcb_connection_t* connection, xcb_window_t window, const std::vector<xcb_rectangle_t>& rects) {
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(connection, &shapeExtension);
    if (!shape || !shape->present) return;
    struct Request {
        uint8_t majorOpcode, minorOpcode;  // filled in by XCB
        uint16_t length;
        uint8_t operation, destinationKind, ordering, pad;
        xcb_window_t destination;
        int16_t xOffset, yOffset;
    } request{};
    static_assert(sizeof(Request) == 16);
    request.operation = ShapeSet;
    request.destinationKind = ShapeInput;
    request.ordering = Unsorted;
    request.destination = window;
    constexpr uint8_t shapeRectangles = 1;
    static const xcb_protocol_request_t protocol = {2, &shapeExtension, shapeRectangles, 1};
    // XCB's first two vector entries are its own.
    iovec parts[4]{};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof(request);
    parts[3].iov_base = const_cast<xcb_rectangle_t*>(rects.data());
    parts[3].iov_len = rects.size() * sizeof(xcb_rectangle_t);
    xcb_send_request(connection, 0, parts + 2, &protocol);
}

std::vector<OverlayInputWindow*>& inputWindows() {
    static std::vector<OverlayInputWindow*> windows;
    return windows;
}

}  // namespace

// Takes the core pointer events of the input windows out of Qt's queue (Qt knows no such window).
struct OverlayInputFilter final : QAbstractNativeEventFilter {
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const uint8_t kind = event->response_type & 0x7f;
        using Kind = OverlayInputWindow::PointerEvent::Kind;
        OverlayInputWindow::PointerEvent pointer;
        xcb_window_t target = 0;
        if (kind == XCB_BUTTON_PRESS || kind == XCB_BUTTON_RELEASE) {
            const auto* e = reinterpret_cast<const xcb_button_press_event_t*>(event);
            target = e->event;
            pointer = {kind == XCB_BUTTON_PRESS ? Kind::Press : Kind::Release, e->detail, e->root_x, e->root_y, e->state};
        } else if (kind == XCB_MOTION_NOTIFY) {
            const auto* e = reinterpret_cast<const xcb_motion_notify_event_t*>(event);
            target = e->event;
            pointer = {Kind::Motion, 0, e->root_x, e->root_y, e->state};
        } else {
            return false;
        }
        for (OverlayInputWindow* window : inputWindows()) {
            if (window->window_ != target) continue;
            if (window->handler_) window->handler_(pointer);
            return true;
        }
        return false;
    }
};

OverlayInputWindow::OverlayInputWindow(Handler handler) : handler_(std::move(handler)) {
    // Lives as long as the application's dispatcher; held here (and read) so that it stays
    // reachable once the application has let its filter list go.
    static OverlayInputFilter* filter = nullptr;
    if (!filter) {
        filter = new OverlayInputFilter;
        QCoreApplication::instance()->installNativeEventFilter(filter);
    }
    inputWindows().push_back(this);
}

OverlayInputWindow::~OverlayInputWindow() {
    auto& windows = inputWindows();
    windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
    if (::Display* display = qtDisplay(); display && window_) {
        XDestroyWindow(display, window_);
        if (cursor_) XFreeCursor(display, cursor_);
        XFlush(display);
    }
}

bool OverlayInputWindow::available() {
    return qtDisplay() != nullptr;
}

bool OverlayInputWindow::isInputWindow(unsigned long id) {
    const auto& windows = inputWindows();
    return id && std::any_of(windows.begin(), windows.end(), [id](auto* w) { return w->window_ == id; });
}

int OverlayInputWindow::qtModifiersForState(unsigned state) {
    int modifiers = Qt::NoModifier;
    if (state & ShiftMask) modifiers |= Qt::ShiftModifier;
    if (state & ControlMask) modifiers |= Qt::ControlModifier;
    if (state & Mod1Mask) modifiers |= Qt::AltModifier;
    if (state & Mod4Mask) modifiers |= Qt::MetaModifier;
    return modifiers;
}

void OverlayInputWindow::update(const QRect& geometry, const QRegion& input, unsigned long sibling, bool visible, bool flush) {
    ::Display* display = qtDisplay();
    xcb_connection_t* connection = display ? qtConnection() : nullptr;
    if (!connection) return;
    const bool show = visible && !input.isEmpty() && geometry.width() > 0 && geometry.height() > 0;
    if (!show && !window_) return;
    bool sent = false;
    if (!window_) {
        sent = true;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
        window_ = XCreateWindow(display, DefaultRootWindow(display), geometry.x(), geometry.y(),
                                static_cast<unsigned>(geometry.width()), static_cast<unsigned>(geometry.height()), 0, 0,
                                InputOnly, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        geometry_ = geometry;
        input_ = QRegion();
        // Nothing until the first shape is set.
        setInputShape(connection, static_cast<xcb_window_t>(window_), {});
        if (cursor_) XDefineCursor(display, window_, cursor_);
    }
    const auto id = static_cast<xcb_window_t>(window_);
    if (show && geometry != geometry_) {
        sent = true;
        const uint32_t values[] = {static_cast<uint32_t>(geometry.x()), static_cast<uint32_t>(geometry.y()),
                                   static_cast<uint32_t>(geometry.width()), static_cast<uint32_t>(geometry.height())};
        xcb_configure_window(connection, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        geometry_ = geometry;
    }
    const QRegion wanted = show ? input : QRegion();
    if (wanted != input_) {
        sent = true;
        std::vector<xcb_rectangle_t> rects;
        // X rectangles hold 16-bit values: nothing of a window reaches past them.
        const QRect representable(0, 0, 32767, 32767);
        for (const QRect& whole : wanted) {
            const QRect r = whole & representable;
            if (r.isEmpty()) continue;
            rects.push_back({static_cast<short>(r.x()), static_cast<short>(r.y()), static_cast<unsigned short>(r.width()),
                             static_cast<unsigned short>(r.height())});
        }
        setInputShape(connection, id, rects);
        input_ = wanted;
    }
    if (show && (!mapped_ || sibling != sibling_)) {
        sent = true;
        sibling_ = sibling;
        if (!mapped_) xcb_map_window(connection, id);
        mapped_ = true;
        restackAboveSibling();
    } else if (!show && mapped_) {
        sent = true;
        xcb_unmap_window(connection, id);
        mapped_ = false;
    }
    if (!sent) return;
    unflushed_ = !flush;
    if (flush) xcb_flush(connection);
}

void OverlayInputWindow::flush() {
    if (!unflushed_) return;
    unflushed_ = false;
    if (xcb_connection_t* connection = qtDisplay() ? qtConnection() : nullptr) xcb_flush(connection);
}

void OverlayInputWindow::setCursor(unsigned fontShape, const QImage& image, QPoint hotSpot) {
    ::Display* display = qtDisplay();
    if (!display) return;
    const qint64 key = image.isNull() ? 0 : image.cacheKey();
    if (cursor_ && fontShape == fontShape_ && key == imageKey_ && hotSpot == hotSpot_) return;
    Cursor made = 0;
    if (!image.isNull()) {
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        // Bitmaps of X: rows padded to bytes, least significant bit first.
        const int w = argb.width(), h = argb.height(), stride = (w + 7) / 8;
        std::vector<char> source(static_cast<size_t>(stride) * h), mask(source.size());
        for (int y = 0; y < h; ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            for (int x = 0; x < w; ++x) {
                if (qAlpha(row[x]) < 128) continue;
                const size_t at = static_cast<size_t>(y) * stride + x / 8;
                mask[at] = static_cast<char>(mask[at] | (1 << (x % 8)));
                if (qGray(row[x]) < 128) source[at] = static_cast<char>(source[at] | (1 << (x % 8)));
            }
        }
        const ::Window root = DefaultRootWindow(display);
        const Pixmap sourceMap = XCreateBitmapFromData(display, root, source.data(), static_cast<unsigned>(w), static_cast<unsigned>(h));
        const Pixmap maskMap = XCreateBitmapFromData(display, root, mask.data(), static_cast<unsigned>(w), static_cast<unsigned>(h));
        XColor black{}, white{};
        white.red = white.green = white.blue = 0xffff;
        made = XCreatePixmapCursor(display, sourceMap, maskMap, &black, &white,
                                   static_cast<unsigned>(std::clamp(hotSpot.x(), 0, w - 1)),
                                   static_cast<unsigned>(std::clamp(hotSpot.y(), 0, h - 1)));
        XFreePixmap(display, sourceMap);
        XFreePixmap(display, maskMap);
    } else {
        made = XCreateFontCursor(display, fontShape);
    }
    if (window_) XDefineCursor(display, window_, made);
    if (cursor_) XFreeCursor(display, cursor_);
    cursor_ = made;
    fontShape_ = fontShape;
    imageKey_ = key;
    hotSpot_ = hotSpot;
    XFlush(display);
}

void OverlayInputWindow::restackAboveSibling() {
    xcb_connection_t* connection = qtDisplay() ? qtConnection() : nullptr;
    if (!connection || !window_ || !mapped_ || !sibling_) return;
    const uint32_t values[] = {static_cast<uint32_t>(sibling_), XCB_STACK_MODE_ABOVE};
    xcb_configure_window(connection, static_cast<xcb_window_t>(window_), XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE,
                         values);
    xcb_flush(connection);
}

}  // namespace Platform::Kit
