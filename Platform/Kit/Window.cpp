#include "Window.h"

#include "Application.h"
#include "KitGeometry.h"
#include "WindowManagerHints.h"

#include <Platform/Base/Thread.h>
#include <Platform/Display/Screen.h>

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace Platform::Kit {

namespace {

std::vector<Window*>& registry() {
    static std::vector<Window*> windows;
    return windows;
}
Window* gKeyWindow = nullptr;
unsigned long gOrderCounter = 0;

double fallbackRootHeight() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 0;
}

// A widget's place in root pixels as a frame in points, through the screens holding it.
Rect frameForGeometry(const std::vector<ScreenFacts>& screens, const QRect& g) {
    return frameForRootPixels(screens, makeRect(g.x(), g.y(), g.width(), g.height()), fallbackRootHeight());
}

}  // namespace

struct Window::Impl : QObject {
    Window& owner;
    std::unique_ptr<QWidget> widget;
    int level = NormalWindowLevel;
    unsigned long orderedFront = 0;
    std::function<void()> closeHandler;
    bool closing = false;
    bool canHide = true;
    bool onAllDesktops = false;
    bool hasShadow = true;
    // screen()'s last answer, for the screens' facts and the geometry it was found under.
    struct {
        bool valid = false;
        uint64_t version = 0;
        QRect geometry;
        std::shared_ptr<Platform::Screen> screen;
    } screenCache;

    Impl(Window& window, std::unique_ptr<QWidget> contents) : owner(window), widget(std::move(contents)) {}

    bool eventFilter(QObject* object, QEvent* event) override {
        if (object != widget.get()) return false;
        switch (event->type()) {
        case QEvent::WindowActivate:
            gKeyWindow = &owner;
            orderedFront = ++gOrderCounter;
            Window::restack();
            break;
        case QEvent::Hide:
            if (gKeyWindow == &owner) gKeyWindow = nullptr;
            break;
        case QEvent::Show:
            // Before the native window is mapped: a window manager takes the hints as it maps it.
            applyWindowManagerHints();
            break;
        case QEvent::Close:
            // The user's close: hide, as close() does, and tell the owner.
            if (!closing) {
                closing = true;
                if (closeHandler) closeHandler();
                closing = false;
            }
            break;
        default:
            break;
        }
        return false;
    }

    // Only what was asked for is written: a plain window carries none of these properties.
    void applyWindowManagerHints() {
        if (onAllDesktops) setWindowOnAllDesktops(*widget, true);
        if (!hasShadow) setWindowShadowSuppressed(*widget, true);
    }

    void applyLevelHint() {
        const bool onTop = level > NormalWindowLevel;
        if (widget->testAttribute(Qt::WA_WState_Created) && widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop)
            return;
        const bool wasVisible = widget->isVisible();
        widget->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
        if (wasVisible) widget->show();
    }
};

Window::Window(std::unique_ptr<QWidget> contents) : impl_(std::make_unique<Impl>(*this, std::move(contents))) {
    if (!impl_->widget) impl_->widget = std::make_unique<QWidget>();
    QWidget* widget = impl_->widget.get();
    if (!widget->isWindow()) widget->setParent(nullptr, widget->windowFlags() | Qt::Window);
    // The Window owns the widget: Qt must never delete it behind its back.
    widget->setAttribute(Qt::WA_DeleteOnClose, false);
    widget->installEventFilter(impl_.get());
    registry().push_back(this);
}

Window::~Window() {
    auto& windows = registry();
    windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
    if (gKeyWindow == this) gKeyWindow = nullptr;
    impl_->widget->removeEventFilter(impl_.get());
    impl_->widget->hide();
    impl_->widget.reset();
}

QWidget* Window::widget() const {
    return impl_->widget.get();
}

Rect Window::frame() const {
    return frameForGeometry(currentScreenFacts(), impl_->widget->geometry());
}

void Window::setFrame(const Rect& frame) {
    const Rect pixels = rootPixelsForFrame(currentScreenFacts(), frame, fallbackRootHeight());
    impl_->widget->setGeometry(static_cast<int>(pixels.origin.x), static_cast<int>(pixels.origin.y),
                               static_cast<int>(pixels.size.width), static_cast<int>(pixels.size.height));
}

void Window::center() {
    QWidget* widget = impl_->widget.get();
    widget->adjustSize();
    Rect area;
    if (auto main = Platform::Screen::mainScreen()) {
        area = main->frame();
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect g = screen->geometry();
        area = makeRect(0, 0, g.width(), g.height());
    }
    Rect f = frame();
    f.origin.x = std::round(area.origin.x + (area.size.width - f.size.width) / 2);
    // A little above the middle, as centred windows sit.
    f.origin.y = std::round(area.origin.y + (area.size.height - f.size.height) * 2 / 3);
    setFrame(f);
}

int Window::level() const {
    return impl_->level;
}

void Window::setLevel(int level) {
    if (impl_->level == level) return;
    impl_->level = level;
    impl_->applyLevelHint();
    restack();
}

void Window::setShowsOnAllDesktops(bool onAllDesktops) {
    if (impl_->onAllDesktops == onAllDesktops) return;
    impl_->onAllDesktops = onAllDesktops;
    if (impl_->widget->testAttribute(Qt::WA_WState_Created)) setWindowOnAllDesktops(*impl_->widget, onAllDesktops);
}

bool Window::showsOnAllDesktops() const {
    return impl_->onAllDesktops;
}

void Window::setHasShadow(bool hasShadow) {
    if (impl_->hasShadow == hasShadow) return;
    impl_->hasShadow = hasShadow;
    setWindowShadowSuppressed(*impl_->widget, !hasShadow);
}

bool Window::hasShadow() const {
    return impl_->hasShadow;
}

void Window::setTitle(const std::string& title) {
    impl_->widget->setWindowTitle(QString::fromStdString(title));
}

std::string Window::title() const {
    return impl_->widget->windowTitle().toStdString();
}

void Window::makeKeyAndOrderFront() {
    gKeyWindow = this;
    if (orderFrontUnlessHidden()) impl_->widget->activateWindow();
}

void Window::orderFront() {
    orderFrontUnlessHidden();
}

bool Window::orderFrontUnlessHidden() {
    impl_->orderedFront = ++gOrderCounter;
    // A hidden application shows its windows again when it unhides, not before.
    if (Application* application = Application::shared();
        application && impl_->canHide && application->holdBackWhileHidden(impl_->widget.get()))
        return false;
    impl_->widget->show();
    restack();
    return true;
}

void Window::orderOut() {
    if (Application* application = Application::shared()) application->forgetHeldBack(impl_->widget.get());
    impl_->widget->hide();
}

void Window::close() {
    orderOut();
    if (impl_->closing) return;
    impl_->closing = true;
    if (impl_->closeHandler) impl_->closeHandler();
    impl_->closing = false;
}

void Window::setCloseHandler(std::function<void()> handler) {
    impl_->closeHandler = std::move(handler);
}

void Window::setCanHide(bool canHide) {
    impl_->canHide = canHide;
}

bool Window::canHide() const {
    return impl_->canHide;
}

bool Window::isVisible() const {
    return impl_->widget->isVisible();
}

bool Window::isKeyWindow() const {
    return keyWindow() == this;
}

std::shared_ptr<Platform::Screen> Window::screen() const {
    // Asked on every frame of an animation: the screens' list is walked again only when it or the
    // window's place changed.
    auto& cache = impl_->screenCache;
    const uint64_t version = Platform::Screen::factsVersion();
    const QRect geometry = impl_->widget->geometry();
    if (cache.valid && cache.version == version && cache.geometry == geometry) return cache.screen;
    const auto screens = Platform::Screen::screens();
    const auto facts = screenFacts(screens);
    const auto index = screenIndexForRect(facts, frameForGeometry(facts, geometry), false);
    cache = {true, version, geometry, index ? screens[*index] : nullptr};
    return cache.screen;
}

Window* Window::keyWindow() {
    return gKeyWindow && gKeyWindow->isVisible() ? gKeyWindow : nullptr;
}

std::vector<Window*> Window::orderedWindows() {
    const auto& windows = registry();
    std::vector<StackingEntry> entries;
    for (Window* w : windows) entries.push_back({w->impl_->level, w->impl_->orderedFront});
    std::vector<Window*> ordered;
    for (std::size_t index : stackingOrder(entries)) ordered.push_back(windows[index]);
    return ordered;
}

Window* Window::windowForWidget(const QWidget* widget) {
    for (Window* w : registry())
        if (w->widget() == widget) return w;
    return nullptr;
}

void Window::restack() {
    for (Window* w : orderedWindows())
        if (w->isVisible()) w->impl_->widget->raise();
}

void Window::installMainScreenProvider() {
    Platform::Screen::setMainScreenProvider([]() -> std::shared_ptr<Platform::Screen> {
        // Other threads get the first screen: the key window is the main thread's business.
        if (!Platform::isMainThread()) return nullptr;
        Window* key = keyWindow();
        return key ? key->screen() : nullptr;
    });
}

}  // namespace Platform::Kit
