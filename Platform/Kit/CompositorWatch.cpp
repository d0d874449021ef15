#include "CompositorWatch.h"

#include <CorvexFoundation/QVLog.h>

#include <QGuiApplication>
#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <map>
#include <string>
#include <vector>

namespace Platform::Kit {

struct CompositorWatch::Impl {
    ::Display* display = nullptr;
    Atom selection = None;
    int fixesEventBase = 0;
    bool composited = true;
    std::unique_ptr<QSocketNotifier> notifier;
    std::map<int, std::function<void(bool)>> observers;
    int nextToken = 1;

    bool ownerPresent() const { return XGetSelectionOwner(display, selection) != None; }

    void drain() {
        bool sawOwnerChange = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == fixesEventBase + XFixesSelectionNotify) sawOwnerChange = true;
        }
        if (!sawOwnerChange) return;
        const bool now = ownerPresent();
        if (now == composited) return;
        composited = now;
        QVLogInfo("Compositing manager %@", std::string(now ? "started" : "gone"));
        // Observers may add or remove observers.
        std::vector<std::function<void(bool)>> current;
        for (const auto& [token, observer] : observers) current.push_back(observer);
        for (const auto& observer : current) observer(now);
    }
};

CompositorWatch& CompositorWatch::shared() {
    // Lives as long as the process: windows may ask while they are destroyed at exit.
    static auto* watch = new CompositorWatch();
    return *watch;
}

CompositorWatch::CompositorWatch() : impl_(std::make_unique<Impl>()) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    ::Display* qtDisplay = x11 ? x11->display() : nullptr;
    if (!qtDisplay) return;
    impl_->display = XOpenDisplay(DisplayString(qtDisplay));
    if (!impl_->display) {
        QVLogInfo("%@", std::string("No connection to watch for a compositing manager; taken as absent"));
        impl_->composited = false;
        return;
    }
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(impl_->display));
    impl_->selection = XInternAtom(impl_->display, name.c_str(), False);
    int errorBase = 0;
    if (XFixesQueryExtension(impl_->display, &impl_->fixesEventBase, &errorBase)) {
        XFixesSelectSelectionInput(impl_->display, DefaultRootWindow(impl_->display), impl_->selection,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        impl_->notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(impl_->display), QSocketNotifier::Read);
        QObject::connect(impl_->notifier.get(), &QSocketNotifier::activated, [impl = impl_.get()] { impl->drain(); });
    }
    // Selected before asking, so no change falls between the two.
    impl_->composited = impl_->ownerPresent();
    XFlush(impl_->display);
}

CompositorWatch::~CompositorWatch() {
    impl_->notifier.reset();
    if (impl_->display) XCloseDisplay(impl_->display);
}

bool CompositorWatch::compositorRunning() const {
    return impl_->composited;
}

int CompositorWatch::addObserver(std::function<void(bool)> observer) {
    const int token = impl_->nextToken++;
    impl_->observers.emplace(token, std::move(observer));
    return token;
}

void CompositorWatch::removeObserver(int token) {
    impl_->observers.erase(token);
}

}  // namespace Platform::Kit
