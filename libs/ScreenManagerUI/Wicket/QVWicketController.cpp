#include "QVWicketController.h"

#include <CorvexFoundation/QVGeometry.h>
#include <CorvexFoundation/QVLog.h>
#include <Platform/Display/Screen.h>

#include <ScreenManagerUI/NSScreen+Extra.h>

QVWicketController::QVWicketController() : window_(std::make_unique<QVWicketWindow>()) {
    screen_ = Platform::Screen::mainScreen();
    window_->setTitle("Wicket");
    moveWatch_ = std::make_unique<QVWindowEventWatch>(*window_, std::vector{QEvent::Move},
                                                      [this](QEvent::Type) { windowDidMove(); });
    defineKey("selectionFrame", [this] { return Platform::BoxedValue(QVStringFromRect(selectionFrame_)); });
    defineKey(
        "proportionalResize", [this] { return Platform::BoxedValue(proportionalResize()); },
        [this](const Platform::BoxedValue& value) {
            if (const auto on = value.boolValue()) setProportionalResize(*on);
        });
}

QVWicketController::~QVWicketController() {
    if (auto* view = selectionView()) view->setDelegate(nullptr);
}

void QVWicketController::setScreen(const ScreenRef& screen) {
    screen_ = screen;
    if (auto* view = selectionView()) view->setToolbarPosition(0);
    const Platform::Rect frame = screen ? screen->frame() : Platform::Rect{};
    QVComponentLog("UI", "screenFrame: %@", QVStringFromRect(frame));
    if (window_->frame() != frame) window_->setFrame(frame, true);
}

void QVWicketController::showWindow() {
    QVSelectionView* view = selectionView();
    view->setDelegate(this);
    view->setAlphaValue(1.0);
    window_->setFrame(screen_ ? screen_->frame() : Platform::Rect{}, true);
    view->componentsLayout();
    window_->orderFront();
}

void QVWicketController::setSelectionFrame(const Platform::Rect& frame) {
    selectionFrame_ = frame;
    QVSelectionView* view = selectionView();
    QVLogAssertText(view != nullptr, "selectionView", "selectionView is nil");
    if (view) view->setSelectionFrame(frame);
}

void QVWicketController::setDisplaySelectionFrame(const Platform::Rect& frame) {
    if (auto* view = selectionView()) view->setSelectionFrameUpdateTitle(frame, false);
}

Platform::Rect QVWicketController::toolbarFrame() const {
    QVSelectionView* view = selectionView();
    if (!view) return {};
    const auto& toolbarView = view->toolbarViewController().view();
    if (!toolbarView || !toolbarView->window()) return {};
    Platform::Rect r = toolbarView->convertRectToWindow(toolbarView->bounds());
    const Platform::Rect windowFrame = window_->frame();
    r.origin.x += windowFrame.origin.x;
    r.origin.y += windowFrame.origin.y;
    return r;
}

Platform::Size QVWicketController::nativeSize() const {
    return selectionView() ? selectionView()->nativeSize() : Platform::Size{};
}

void QVWicketController::setNativeSize(Platform::Size size) {
    if (auto* view = selectionView()) view->setNativeSize(size);
}

bool QVWicketController::proportionalResize() const {
    return selectionView() && selectionView()->proportionalResize();
}

void QVWicketController::setProportionalResize(bool on) {
    if (auto* view = selectionView()) view->setProportionalResize(on);
}

void QVWicketController::setAppMenu(QMenu* menu) {
    if (auto* view = selectionView()) view->toolbarViewController().quillonButton()->setMenu(menu);
}

void QVWicketController::setSizeMenu(QMenu* menu) {
    if (auto* view = selectionView()) view->toolbarViewController().sizeButton()->setMenu(menu);
}

void QVWicketController::selectionViewWillChange(QVSelectionView&) {
    if (delegate_) delegate_->wicketSelectionWillChange(*this);
}

void QVWicketController::selectionViewDidChange(QVSelectionView& view) {
    willChangeValueForKey("selectionFrame");
    selectionFrame_ = view.selectionFrame();
    didChangeValueForKey("selectionFrame");
    if (delegate_) delegate_->wicketSelectionDidChange(*this);
}

void QVWicketController::windowDidMove() {
    QVComponentLog("UI", "%s", "-[QVWicketController windowDidMove:]");
    QVSelectionView* view = selectionView();
    if (!view) return;
    // The move may be heard while the window is being given a new frame, before its content
    // view follows: the view takes the window's size first (the window always fills it).
    const Platform::Rect bounds{{0, 0}, window_->frame().size};
    if (view->frame() != bounds) view->setFrame(bounds);
    view->componentsLayout();
}
