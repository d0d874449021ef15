#include "QVSplashWindowController.h"

#include <CorvexFoundation/QVFirstTimeKeys.h>
#include <CorvexFoundation/QVLog.h>
#include <ServerBoardingUI_v2/QVAppearanceMac.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include <Platform/Base/RunLoop.h>

#include <QIcon>
#include <QPixmapCache>

#include <cmath>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QResizeEvent>

namespace {

constexpr const char* followsSizeProperty = "qvFollowsSize";
constexpr int closeButtonInset = 12;
constexpr int closeButtonSide = 24;

// Holds the close button and the pane views; the panes follow its size. Cut to the window's
// rounded corners, so a pane with a background of its own (a modal pane) keeps to them also where
// a compositor, not the window's shape, draws the corners.
class LayerBackedView final : public QWidget {
public:
    using QWidget::QWidget;
    QImage pattern;

    void setCornerRadius(double radius) {
        cornerRadius_ = radius;
        updateMask();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        for (QObject* child : children())
            if (auto* widget = qobject_cast<QWidget*>(child); widget && widget->property(followsSizeProperty).toBool())
                widget->setGeometry(rect());
        updateMask();
    }
    void paintEvent(QPaintEvent*) override {
        if (pattern.isNull()) return;
        QPainter painter(this);
        painter.fillRect(rect(), QBrush(pattern));
    }

private:
    void updateMask() {
        if (cornerRadius_ <= 0) {
            clearMask();
            return;
        }
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }

    double cornerRadius_ = 0;
};

}  // namespace

QVSplashWindowController::QVSplashWindowController() : QVSplashWindowController(Platform::Size{920, 550}) {}

QVSplashWindowController::QVSplashWindowController(Platform::Size windowSize)
    : defaultWindowSize_(windowSize), backgroundColor_(Platform::Kit::Color{1, 0, 1, 1}) {}

QVSplashWindowController::~QVSplashWindowController() {
    QVLogInfo("QVSplashWindowController dealloc");
    shutdown();
    // The panes own their views: take them out before the window deletes its children.
    if (layerbackedView_)
        for (QObject* child : layerbackedView_->children())
            if (auto* widget = qobject_cast<QWidget*>(child); widget && widget->property(followsSizeProperty).toBool())
                widget->hide(), widget->setParent(nullptr);
}

Platform::Kit::Window& QVSplashWindowController::window() {
    if (!window_) loadWindow();
    return *window_;
}

QVSplashContentView* QVSplashWindowController::contentView() {
    window();
    return contentView_;
}

QWidget* QVSplashWindowController::layerbackedView() {
    window();
    return layerbackedView_;
}

QPushButton* QVSplashWindowController::closeButton() {
    window();
    return closeButton_;
}

void QVSplashWindowController::loadWindow() {
    auto content = std::make_unique<QVSplashContentView>();
    content->setWindowFlag(Qt::FramelessWindowHint);
    content->resize(static_cast<int>(defaultWindowSize_.width), static_cast<int>(defaultWindowSize_.height));
    contentView_ = content.get();
    auto* layered = new LayerBackedView(content.get());
    layered->setGeometry(content->rect());
    layerbackedView_ = layered;
    const QVBoardingEdition edition = QVBoardingEdition::current();
    if (edition.quillonVireo) layered->pattern = QVBoardingViewController::imageNamed("GraphiteBackgroundMac");
    auto* close = new QPushButton(layered);
    close->setObjectName("closeButton");
    close->setFlat(true);
    close->setGeometry(closeButtonInset, closeButtonInset, closeButtonSide, closeButtonSide);
    close->setIconSize(QSize(closeButtonSide, closeButtonSide));
    close->setStyleSheet("QPushButton { border: none; background: transparent; }");
    close->setHidden(closeButtonHidden_);
    QObject::connect(close, &QPushButton::clicked, close, [this] { closeButtonAction(); });
    closeButton_ = close;
    window_ = std::make_unique<Platform::Kit::Window>(std::move(content));
    contentView_->setHostWindow(window_.get());
    // On whichever desktop the user is; no window system's rectangle shadow behind the rounded,
    // partly transparent background.
    window_->setShowsOnAllDesktops(true);
    window_->setHasShadow(false);
    QVLogAssertText(backgroundColor_.has_value(), "_backgroundColor != nil", "_backgroundColor is nil");
    Platform::Kit::Color color = QVAppearanceMac::defaultRedColor().withAlpha(0.8);
    if (edition.nexelView) color = Platform::Kit::Color::white(1, 0.75);
    else if (edition.quillonVireo) color = Platform::Kit::Color{0, 0, 0, 0};
    setWindowCornerRadius(16);
    setBackgroundColor(color);
    setCloseButtonApperanceToDark(false);
    const Platform::Size size = defaultWindowSize_;
    window_->setFrame(Platform::makeRect(0, 0, size.width, size.height));
    window_->center();
    window_->makeKeyAndOrderFront();
}

Platform::Size QVSplashWindowController::windowSize() const {
    return window_ ? window_->frame().size : Platform::Size{};
}

void QVSplashWindowController::setWindowSizeAnimate(Platform::Size size, bool animate) {
    const Platform::Rect from = window().frame();
    const auto frame = QVSplashResizedFrame(from, size);
    if (!frame) return;
    if (!animate) {
        window_->setFrame(*frame);
        return;
    }
    // The window system's resize time; each step keeps whole points.
    Platform::Kit::Window* window = window_.get();
    QPointer<QVSplashContentView> alive = contentView_;
    const Platform::Rect to = *frame;
    animateWithDurationDelayAnimationsCompletion(0.2, 0, [window, alive, from, to](QVAnimationGroup& group) {
        group.animate([window, alive, from, to](double t) {
            if (!alive) return;
            auto at = [t](double a, double b) { return std::round(a + (b - a) * t); };
            window->setFrame(Platform::makeRect(at(from.origin.x, to.origin.x), at(from.origin.y, to.origin.y),
                                                at(from.size.width, to.size.width), at(from.size.height, to.size.height)));
        });
    });
}

void QVSplashWindowController::setBackgroundColor(std::optional<Platform::Kit::Color> color) {
    backgroundColor_ = color;
    if (contentView_) contentView_->setBackgroundColor(color);
}

void QVSplashWindowController::setWindowCornerRadius(double radius) {
    windowCornerRadius_ = radius;
    if (contentView_) contentView_->setCornerRadius(radius);
    if (layerbackedView_) static_cast<LayerBackedView*>(layerbackedView_.data())->setCornerRadius(radius);
}

void QVSplashWindowController::setCloseButtonHidden(bool hidden) {
    closeButtonHidden_ = hidden;
    if (closeButton_) closeButton_->setHidden(hidden);
}

void QVSplashWindowController::setCloseButtonApperanceToDark(bool dark) {
    const std::string suffix = dark ? "-dark" : "";
    const QImage up = QVBoardingViewController::imageNamed("BoardingCloseButton" + suffix);
    const QImage down = QVBoardingViewController::imageNamed("BoardingCloseButtonDown" + suffix);
    QVLogAssertText(!up.isNull(), "upImage != nil", "upImage is nil");
    QVLogAssertText(!down.isNull(), "downImage != nil", "downImage is nil");
    if (!closeButton()) return;
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(up), QIcon::Normal, QIcon::Off);
    icon.addPixmap(QPixmap::fromImage(down), QIcon::Active, QIcon::On);
    icon.addPixmap(QPixmap::fromImage(down), QIcon::Selected, QIcon::Off);
    closeButton_->setIcon(icon);
    closeButton_->setProperty("alternateImageName", QString::fromStdString("BoardingCloseButtonDown" + suffix));
    closeButton_->setProperty("imageName", QString::fromStdString("BoardingCloseButton" + suffix));
}

void QVSplashWindowController::closeButtonAction() {
    const auto target = closeTarget_.lock();
    const auto method = target && !closeAction_.empty() ? target->methodForSelector(closeAction_) : QVSelectorTarget::Method();
    if (!method) {
        const std::string targetText = target ? target->description() : std::string("(null)");
        const std::string selectorText = closeAction_.empty() ? std::string("(null)") : closeAction_;
        if (QVLogFirstTimeFor("doesnt respond QVSplashWindowController " + targetText + " " + selectorText))
            QVLogError("%@ target: %@ doesnt respond to %@", "QVSplashWindowController", targetText, selectorText);
        return;
    }
    method(std::any(this));
}

QWidget* QVSplashWindowController::paneView(const Pane& pane) {
    return pane ? pane->view() : nullptr;
}

void QVSplashWindowController::placePaneView(QWidget* view, QWidget* below, QWidget* above) {
    view->setParent(layerbackedView_);
    view->setProperty(followsSizeProperty, true);
    view->setGeometry(layerbackedView_->rect());
    if (below) view->stackUnder(below);
    else if (above) view->raise(), above->stackUnder(view);
    view->show();
    view->setFocus();
}

void QVSplashWindowController::setRootViewControllerRemovePrevRoot(const Pane& pane, bool removePrevRoot) {
    window();
    const Pane old = root_;
    if (old && old != pane) old->shutdown();
    if (pane) pane->setCloseButton(closeButton_);
    root_ = pane;
    rootToken_ = std::make_shared<const int>(0);
    if (removePrevRoot && old && old != pane) {
        if (QWidget* view = old->isViewLoaded() ? old->view() : nullptr) view->hide(), view->setParent(nullptr);
    }
    if (QWidget* view = paneView(pane)) {
        placePaneView(view, closeButton_, nullptr);
        pane->boardingViewDidSetup();
    }
}

void QVSplashWindowController::setModalViewControllerAnimated(const Pane& pane, bool animated) {
    window();
    const Pane old = modal_;
    if (old && old != pane) old->shutdown();
    if (pane) pane->setCloseButton(closeButton_);
    modal_ = pane;
    QPointer<QWidget> oldView = old && old != pane && old->isViewLoaded() ? old->view() : nullptr;
    auto removeOld = [oldView] {
        if (oldView) oldView->hide(), oldView->setParent(nullptr);
    };
    QWidget* view = paneView(pane);
    if (view) {
        // Above the old modal pane, or above the close button: a modal pane covers it.
        placePaneView(view, nullptr, oldView ? oldView.data() : closeButton_.data());
        pane->boardingViewDidSetup();
        if (!animated) {
            removeOld();
            return;
        }
        QVSetWidgetAlpha(view, 0.33);
        view->move(0, -view->height());
        QPointer<QWidget> guarded(view);
        animateWithDurationDelayAnimationsCompletion(
            0.5, 0,
            [guarded](QVAnimationGroup& group) {
                if (!guarded) return;
                group.animateAlpha(guarded, 1.0);
                group.animateFrame(guarded, QRect(0, 0, guarded->width(), guarded->height()));
            },
            removeOld);
        return;
    }
    if (!animated || !oldView) {
        removeOld();
        return;
    }
    animateWithDurationDelayAnimationsCompletion(
        0.5, 0,
        [oldView](QVAnimationGroup& group) {
            if (!oldView) return;
            group.animateAlpha(oldView, 0.33);
            group.animateFrame(oldView, QRect(0, -oldView->height(), oldView->width(), oldView->height()));
        },
        removeOld);
}

void QVSplashWindowController::fadeToRootViewControllerCompletionHandler(const Pane& pane, std::function<void()> completion) {
    fadeToRootViewControllerDurationCompletionHandler(pane, QVBoardingTime(0.5), std::move(completion));
}

void QVSplashWindowController::fadeToRootViewControllerDurationCompletionHandler(const Pane& pane, double duration,
                                                                                 std::function<void()> completion) {
    fadeToRootViewControllerDurationAdHocSetupCompletionHandler(pane, duration, nullptr, std::move(completion));
}

void QVSplashWindowController::fadeToRootViewControllerDurationAdHocSetupCompletionHandler(
    const Pane& pane, double duration, std::function<void(QVAnimationGroup&)> adHocSetup, std::function<void()> completion) {
    window();
    QPointer<QWidget> newView = paneView(pane);
    if (newView) QVSetWidgetAlpha(newView, 0);
    const Pane old = root_;
    QPointer<QWidget> oldView = old && old != pane && old->isViewLoaded() ? old->view() : nullptr;
    setRootViewControllerRemovePrevRoot(pane, false);
    animateWithDurationDelayAnimationsCompletion(
        duration, 0,
        [adHocSetup = std::move(adHocSetup), newView, oldView, hasNew = pane != nullptr](QVAnimationGroup& group) {
            if (adHocSetup) adHocSetup(group);
            if (hasNew) group.animateAlpha(newView, 1.0);
            else group.animateAlpha(oldView, 0.0);
        },
        [oldView, completion = std::move(completion)]() mutable {
            if (oldView) oldView->hide(), oldView->setParent(nullptr);
            if (completion) Platform::RunLoop::main().post(std::move(completion));
        });
}

void QVSplashWindowController::shutdown() {
    if (root_) root_->shutdown();
    // The panes' drawing leaves pixmaps in Qt's process-wide cache, whose aging timer would wake
    // an otherwise idle program once the window is gone; whatever still draws refills it.
    QPixmapCache::clear();
}
