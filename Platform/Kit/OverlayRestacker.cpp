#include "OverlayRestacker.h"

#include "OverlayInputWindow.h"
#include "OverlayWindow.h"
#include "Window.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QWidget>
#include <QWindow>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace Platform::Kit {

namespace {

unsigned long gRestacks = 0;
bool gPending = false;

// A window of this process: a Qt window with a native handle, or an input-only window.
bool isOurWindow(xcb_window_t id) {
    if (OverlayInputWindow::isInputWindow(id)) return true;
    for (QWindow* window : QGuiApplication::allWindows())
        if (window->handle() && window->winId() == id) return true;
    return false;
}

struct RootWatcher final : QAbstractNativeEventFilter {
    xcb_window_t root = 0;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const uint8_t kind = event->response_type & 0x7f;
        xcb_window_t from = 0, window = 0;
        if (kind == XCB_MAP_NOTIFY) {
            const auto* e = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            from = e->event;
            window = e->window;
        } else if (kind == XCB_CONFIGURE_NOTIFY) {
            const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            from = e->event;
            window = e->window;
        } else {
            return false;
        }
        // Only the root's notices about its children; Qt did not ask for them.
        if (from != root || window == root) return false;
        if (!isOurWindow(window) && !gPending) {
            gPending = true;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [] {
                    gPending = false;
                    ++gRestacks;
                    OverlayRestacker::restackRaisedWindows();
                },
                Qt::QueuedConnection);
        }
        return true;
    }
};

}  // namespace

bool OverlayRestacker::install() {
    static RootWatcher* watcher = nullptr;  // lives as long as the application's dispatcher
    if (watcher) return true;
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    ::Display* display = x11 ? x11->display() : nullptr;
    if (!display) return false;
    watcher = new RootWatcher;
    watcher->root = DefaultRootWindow(display);
    QCoreApplication::instance()->installNativeEventFilter(watcher);
    // Add to the events Qt already selected on the root.
    XWindowAttributes attributes{};
    long mask = 0;
    if (XGetWindowAttributes(display, watcher->root, &attributes)) mask = attributes.your_event_mask;
    XSelectInput(display, watcher->root, mask | SubstructureNotifyMask);
    XFlush(display);
    return true;
}

unsigned long OverlayRestacker::restackCount() {
    return gRestacks;
}

void OverlayRestacker::restackRaisedWindows() {
    for (Window* window : Window::orderedWindows())
        if (window->isVisible() && window->level() > NormalWindowLevel) window->widget()->raise();
    OverlayWindow::restackInputWindows();
}

}  // namespace Platform::Kit
