#include "Application.h"
#include "TextFit.h"

#include "KitGeometry.h"

#include <Platform/Display/PointerLocation.h>

#include "MainLoopHost.h"
#include "PointerPipeline.h"
#include "Window.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/NotificationCenter.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Display/X11ErrorTrap.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

// Xlib's macros (None, Bool) clash with Qt's headers: include it last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace Platform::Kit {

namespace {

Application* gShared = nullptr;
// The self-pipe of SIGTERM/SIGINT: the handler writes the signal's number, the main thread reads.
int gSignalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int signalNumber) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

// Our top-level X windows (the native windows of visible top-level widgets).
std::vector<unsigned long> ownTopLevelWindows() {
    std::vector<unsigned long> ids;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (QWindow* window = widget->windowHandle()) ids.push_back(static_cast<unsigned long>(window->winId()));
    }
    return ids;
}

}  // namespace

// Watches another client's activation on an X connection of its own: the root window's
// _NET_ACTIVE_WINDOW (window manager) and focus changes seen on the root (none).
class ForeignActivationWatcher {
public:
    explicit ForeignActivationWatcher(Application& application) : application_(application) {
        const char* name = std::getenv("DISPLAY");
        display_ = XOpenDisplay(name);
        if (!display_) return;
        trap_.install(display_);
        root_ = DefaultRootWindow(display_);
        activeWindowAtom_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        XSelectInput(display_, root_, PropertyChangeMask | FocusChangeMask);
        XFlush(display_);
        notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
    }
    ~ForeignActivationWatcher() {
        notifier_.reset();
        if (display_ && !trap_.isBroken()) XCloseDisplay(display_);
    }

    // Resigns the application when the window system's active (or focused) window is a client's
    // other than ours.
    void check() {
        if (!display_ || trap_.isBroken() || !application_.isActive()) return;
        unsigned long active = 0;
        bool windowManager = false;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, root_, activeWindowAtom_, 0, 1, False, XA_WINDOW, &type, &format, &count,
                               &after, &data) == Success &&
            type == XA_WINDOW && format == 32 && count == 1 && data) {
            windowManager = true;
            active = reinterpret_cast<unsigned long*>(data)[0];
        }
        if (data) XFree(data);
        if (!windowManager) {
            ::Window focus = 0;
            int revert = 0;
            XGetInputFocus(display_, &focus, &revert);
            if (focus != PointerRoot && focus != root_) active = focus;
        }
        if (active == 0 || isOurs(active)) return;
        application_.otherClientDidActivate();
    }

private:
    void drain() {
        if (trap_.isBroken()) {
            notifier_->setEnabled(false);
            return;
        }
        bool relevant = false;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == PropertyNotify && event.xproperty.atom == activeWindowAtom_) relevant = true;
            if (event.type == FocusIn || event.type == FocusOut) relevant = true;
        }
        if (relevant) check();
    }

    bool isOurs(unsigned long window) {
        const std::vector<unsigned long> own = ownTopLevelWindows();
        // Walk up to the root (a focus may sit on a child window); bounded against loops.
        for (int depth = 0; depth < 64 && window != 0 && window != root_; ++depth) {
            for (unsigned long id : own)
                if (id == window) return true;
            ::Window rootReturn = 0, parent = 0;
            ::Window* children = nullptr;
            unsigned int childCount = 0;
            const uint64_t errors = trap_.errorCount();
            const Status ok = XQueryTree(display_, window, &rootReturn, &parent, &children, &childCount);
            if (children) XFree(children);
            if (!ok || trap_.errorCount() != errors) return false;
            window = parent;
        }
        return false;
    }

    Application& application_;
    ::Display* display_ = nullptr;
    Platform::Display::X11ErrorTrap trap_;
    unsigned long root_ = 0;
    Atom activeWindowAtom_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
};

struct Application::Impl : QObject {
    Application& owner;
    std::unique_ptr<QApplication> qtApplication;
    std::shared_ptr<MainLoopHost> host;
    std::weak_ptr<ApplicationDelegate> delegate;
    std::unique_ptr<QSocketNotifier> signalNotifier;
    std::unique_ptr<ForeignActivationWatcher> watcher;
    std::vector<QPointer<QWidget>> hiddenWindows;
    bool launchedHidden = false;
    // From the end of a hidden launch until the loop has run what the launch posted.
    bool finishingHiddenLaunch = false;
    bool active = false;
    bool hidden = false;
    bool running = false;
    bool terminating = false;
    bool signalledBeforeRun = false;

    explicit Impl(Application& application) : owner(application) {}

    std::shared_ptr<ApplicationDelegate> currentDelegate() const { return delegate.lock(); }

    bool eventFilter(QObject* object, QEvent* event) override {
        if (object == qApp && event->type() == QEvent::ApplicationStateChange) {
            if (QGuiApplication::applicationState() == Qt::ApplicationActive) {
                becomeActive();
            } else if (watcher) {
                // Focus left our windows: resign only when another client's window has it.
                watcher->check();
            }
        }
        return false;
    }

    void becomeActive() {
        if (active) return;
        active = true;
        if (auto d = currentDelegate()) d->applicationDidBecomeActive();
        Platform::NotificationCenter::defaultCenter().post(QVApplicationDidBecomeActiveNotification, &owner);
    }

    void resign() {
        if (!active) return;
        if (auto d = currentDelegate()) d->applicationWillResignActive();
        Platform::NotificationCenter::defaultCenter().post(QVApplicationWillResignActiveNotification, &owner);
        active = false;
        if (auto d = currentDelegate()) d->applicationDidResignActive();
        Platform::NotificationCenter::defaultCenter().post(QVApplicationDidResignActiveNotification, &owner);
    }

    void finishTermination(int status, bool fromSignal) {
        if (terminating) return;
        terminating = true;
        if (auto d = currentDelegate()) d->applicationWillTerminate();
        Platform::NotificationCenter::defaultCenter().post(QVApplicationWillTerminateNotification, &owner);
        if (running) {
            QCoreApplication::exit(status);
        } else if (fromSignal) {
            signalledBeforeRun = true;  // run() ends at once
        } else {
            terminating = false;  // nothing to end: a later run() may terminate again
        }
    }

    void readSignals() {
        unsigned char byte = 0;
        while (read(gSignalPipe[0], &byte, 1) == 1) owner.terminateFromSignal(byte);
    }
};

bool QVLaunchOptionsStartHidden(const char* options) {
    if (!options || !*options || *options == '-' || *options == '+') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(options, &end, 0);
    if (errno != 0 || !end || *end != '\0') return false;
    return (value & (QVLaunchOptionAndHide | QVLaunchOptionWithoutActivation)) != 0;
}

Application& Application::initialize(int& argc, char** argv) {
    if (gShared) return *gShared;
    // One Qt pixel is one root pixel; the Kit applies the screens' backing scale itself.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    gShared = new Application();
    Impl& impl = *gShared->impl_;
    impl.qtApplication = std::make_unique<QApplication>(argc, argv);
    impl.launchedHidden = QVLaunchOptionsStartHidden(std::getenv(QVLaunchOptionsVariable));
    if (impl.launchedHidden) QVLogInfo("Launched hidden and inactive by the launch options");
    QApplication::setQuitOnLastWindowClosed(false);
    impl.host = std::make_shared<MainLoopHost>();
    Platform::RunLoop::main().setHost(impl.host);
    qApp->installEventFilter(&impl);
    Window::installMainScreenProvider();
    installTextFitWatch();

    if (gSignalPipe[0] < 0 && pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }
    if (gSignalPipe[0] >= 0) {
        impl.signalNotifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
        QObject::connect(impl.signalNotifier.get(), &QSocketNotifier::activated, [&impl] { impl.readSignals(); });
    }
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        impl.watcher = std::make_unique<ForeignActivationWatcher>(*gShared);
    return *gShared;
}

Application* Application::shared() {
    return gShared;
}

void Application::shutdownForTesting() {
    if (!gShared) return;
    Platform::RunLoop::main().setHost(nullptr);
    delete gShared;
    gShared = nullptr;
}

Application::Application() : impl_(std::make_unique<Impl>(*this)) {}

Application::~Application() {
    impl_->watcher.reset();
    impl_->signalNotifier.reset();
    if (impl_->qtApplication) qApp->removeEventFilter(impl_.get());
    impl_->host.reset();
    impl_->qtApplication.reset();
}

void Application::setDelegate(std::weak_ptr<ApplicationDelegate> delegate) {
    impl_->delegate = std::move(delegate);
}

void Application::setLaunchedHidden(bool hidden) {
    impl_->launchedHidden = hidden;
}

int Application::run() {
    Impl& impl = *impl_;
    if (impl.signalledBeforeRun) {
        // A signal came during the launch, before the loop ran: already announced, end now.
        impl.signalledBeforeRun = false;
        impl.terminating = false;
        return 0;
    }
    impl.running = true;
    impl.terminating = false;
    Platform::RunLoop::main().post([this] {
        Impl& d = *impl_;
        if (auto delegate = d.currentDelegate()) delegate->applicationDidFinishLaunching();
        Platform::NotificationCenter::defaultCenter().post(QVApplicationDidFinishLaunchingNotification, this);
        if (d.launchedHidden) {
            // Windows shown while launching go too, and activations the launch itself posted
            // are passed over: only a later request brings the application forward.
            hide();
            d.finishingHiddenLaunch = true;
            Platform::RunLoop::main().post([this] { impl_->finishingHiddenLaunch = false; });
        } else if (!d.terminating) {
            activateIgnoringOtherApps(true);
        }
    });
    const int status = QApplication::exec();
    impl.running = false;
    return status;
}

void Application::activateIgnoringOtherApps(bool) {
    Impl& impl = *impl_;
    if (impl.finishingHiddenLaunch) {
        QVLogInfo("Staying hidden: the activation came with the hidden launch");
        return;
    }
    if (impl.hidden) unhide();
    QWidget* target = QApplication::activeWindow();
    if (!target) {
        if (Window* key = Window::keyWindow(); key && key->isVisible()) target = key->widget();
    }
    if (!target) {
        for (Window* window : Window::orderedWindows())
            if (window->isVisible()) target = window->widget();
    }
    if (!target) {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && !widget->isMinimized()) target = widget;
    }
    if (target) {
        target->raise();
        target->activateWindow();
    }
    impl.becomeActive();
}

void Application::hide() {
    Impl& impl = *impl_;
    if (impl.hidden) return;
    impl.hiddenWindows.clear();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible()) continue;
        if (const Window* window = Window::windowForWidget(widget); window && !window->canHide()) continue;
        impl.hiddenWindows.emplace_back(widget);
        widget->hide();
    }
    impl.hidden = true;
    impl.resign();
    Platform::NotificationCenter::defaultCenter().post(QVApplicationDidHideNotification, this);
}

bool Application::holdBackWhileHidden(QWidget* widget) {
    Impl& impl = *impl_;
    if (!impl.hidden || !widget) return false;
    const bool known = std::any_of(impl.hiddenWindows.begin(), impl.hiddenWindows.end(),
                                   [widget](const QPointer<QWidget>& held) { return held == widget; });
    if (!known) impl.hiddenWindows.emplace_back(widget);
    return true;
}

void Application::forgetHeldBack(QWidget* widget) {
    std::erase_if(impl_->hiddenWindows, [widget](const QPointer<QWidget>& held) { return !held || held == widget; });
}

void Application::unhide() {
    Impl& impl = *impl_;
    if (!impl.hidden) return;
    impl.hidden = false;
    for (const QPointer<QWidget>& widget : impl.hiddenWindows)
        if (widget) widget->show();
    impl.hiddenWindows.clear();
    Window::restack();
    Platform::NotificationCenter::defaultCenter().post(QVApplicationDidUnhideNotification, this);
}

void Application::terminate() {
    if (auto delegate = impl_->currentDelegate();
        delegate && delegate->applicationShouldTerminate() == TerminateReply::Cancel) {
        QVLogInfo("Termination cancelled by the delegate");
        return;
    }
    impl_->finishTermination(0, false);
}

void Application::terminateFromSignal(int signalNumber) {
    QVLogInfo("Received signal %d, terminating", signalNumber);
    impl_->finishTermination(0, true);
}

bool Application::isActive() const {
    return impl_->active;
}

bool Application::isHidden() const {
    return impl_->hidden;
}

bool Application::isRunning() const {
    return impl_->running;
}

void Application::otherClientDidActivate() {
    impl_->resign();
}

namespace {

// A root pixel (y down) in global Cocoa points; none without a screen.
std::optional<Point> pointForRootPixel(double x, double y) {
    const auto facts = currentScreenFacts();
    if (facts.empty()) return std::nullopt;
    const Rect frame = frameForRootPixels(facts, makeRect(x, y, 0, 0), 0);
    // A zero-height rectangle's origin is its top-left pixel: the point itself.
    return Point{frame.origin.x, frame.origin.y};
}

}  // namespace

std::optional<Point> Application::mouseLocation(uint32_t* pressedButtons) {
    if (pressedButtons) *pressedButtons = 0;
    if (!QGuiApplication::instance()) return std::nullopt;
    // One XQueryPointer on a connection of its own: QCursor::pos() would wake Qt's event thread
    // and hand the reply across threads on every call (the hover check asks 30 times a second).
    const auto state = Platform::Display::pointerState();
    if (!state) return std::nullopt;
    if (pressedButtons) *pressedButtons = state->buttons;
    return pointForRootPixel(state->location.x, state->location.y);
}

std::optional<Point> Application::recentMouseLocation(uint32_t* pressedButtons) {
    if (pressedButtons) *pressedButtons = 0;
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return mouseLocation(pressedButtons);
    static PointerPipeline& pipeline = *new PointerPipeline;  // its connection lives to process exit
    const auto state = pipeline.read(Clock::shared()->now());
    if (!state) return std::nullopt;
    if (pressedButtons) *pressedButtons = state->buttons;
    return pointForRootPixel(state->rootX, state->rootY);
}

std::shared_ptr<OverlayTicker::Watch> Application::watchPointer(std::function<void(std::optional<Point>, uint32_t)> changed) {
    const auto ticker = OverlayTicker::shared();
    if (!ticker) return nullptr;
    return ticker->watchPointer([changed = std::move(changed)](OverlayTicker::Pointer pointer) {
        changed(pointForRootPixel(pointer.rootX, pointer.rootY), pointer.buttons);
    });
}

uint32_t Application::modifierFlags() {
    return modifierFlagsForQt(static_cast<int>(QGuiApplication::queryKeyboardModifiers()));
}

uint32_t Application::modifierFlagsForQt(int qtModifiers) {
    const Qt::KeyboardModifiers modifiers(qtModifiers);
    uint32_t flags = 0;
    if (modifiers & Qt::ShiftModifier) flags |= ShiftKeyMask;
    if (modifiers & Qt::ControlModifier) flags |= ControlKeyMask;
    if (modifiers & Qt::AltModifier) flags |= AlternateKeyMask;
    if (modifiers & Qt::MetaModifier) flags |= CommandKeyMask;
    return flags;
}

void Application::beep() {
    QApplication::beep();
}

}  // namespace Platform::Kit
