#include "QVReverseWindowController.h"

#include <CorvexFoundation/QVLog.h>
#include <ServerBoardingUI_v2/QVAppearanceMac.h>

#include <QPainter>

#include <cmath>

using Platform::makeRect;
using Platform::Rect;
using Platform::Kit::Color;

namespace {

QColor qColor(const Color& c) {
    QColor q;
    q.setRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue), static_cast<float>(c.alpha));
    return q;
}

// The window background of the platform's light appearance.
const Color kWindowBackground = Color::white(0.93, 1);

// Rounded background, the title bar in the toolbar colour while key, and a one-device-pixel
// separator under it in either state.
class QVReverseWindowContentView final : public Platform::Kit::View {
public:
    explicit QVReverseWindowContentView(Platform::Kit::OverlayWindow& window) : window_(window) {
        layer().setDrawer([this](QPainter& painter, const Platform::Kit::Layer& layer) { draw(painter, layer); });
    }

private:
    void draw(QPainter& painter, const Platform::Kit::Layer& layer) const {
        const Rect b = layer.bounds();
        const double w = b.size.width, h = b.size.height, bar = QVReverseWindowController::titleBarHeight;
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(qColor(kWindowBackground));
        painter.drawRoundedRect(QRectF(0, 0, w, h), 5, 5);
        // y-down: the title bar is the top 38 points.
        if (window_.isKeyWindow()) {
            const QColor toolbar = qColor(QVAppearanceMac::activeToolbarColor());
            painter.setBrush(toolbar);
            painter.drawRoundedRect(QRectF(0, 0, w, bar), 5, 5);
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.fillRect(QRectF(0, bar - 10, w, 10), toolbar);
        }
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.fillRect(QRectF(0, bar, w, 1 / window_.backingScaleFactor()), qColor(Color::white(0.6, 1)));
    }
    Platform::Kit::OverlayWindow& window_;
};

}  // namespace

QVReverseWindow::QVReverseWindow(const Rect& frame)
    : QVMovableByBackgroundWindow(frame),
      keyWatch_(*this, {QEvent::WindowActivate, QEvent::WindowDeactivate, QEvent::FocusOut},
                [this](QEvent::Type) { keyStateDidChange(); }) {
    setCanBecomeKeyWindow(true);
}

void QVReverseWindow::keyStateDidChange() {
    QVComponentLog("UI", "");
    if (Platform::Kit::View* content = contentView()) content->layer().setNeedsDisplay();
}

QVReverseWindowController::QVReverseWindowController()
    : window_(std::make_unique<QVReverseWindow>(defaultFrame())) {
    auto content = std::make_shared<QVReverseWindowContentView>(*window_);
    window_->setContentView(content);
    const Rect b = content->bounds();
    toolbar_ = std::make_shared<Platform::Kit::View>(makeRect(0, b.size.height - titleBarHeight, b.size.width, titleBarHeight));
    back_ = std::make_shared<Platform::Kit::Button>(makeRect(10, 7, 60, 24));
    back_->setTitle("‹");
    back_->setAction([this](Platform::Kit::Button& b) { backButtonAction(&b); });
    title_ = std::make_shared<Platform::Kit::Label>(makeRect(80, 7, b.size.width - 160, 24));
    toolbar_->addSubview(back_);
    toolbar_->addSubview(title_);
    content->addSubview(toolbar_);
}

QVReverseWindowController::~QVReverseWindowController() {
    // The shown contents go back to their own window before this window goes.
    setRootViewContoller(nullptr);
}

void QVReverseWindowController::setRootViewContoller(std::shared_ptr<QVViewController> controller) {
    if (root_ && root_->view()) root_->view()->removeFromSuperview();
    root_ = std::move(controller);
    if (!root_) return;
    if (auto view = root_->view()) {
        // Below the title bar view: added first among the content's subviews.
        Platform::Kit::View* content = window_->contentView();
        auto toolbar = toolbar_;
        toolbar->removeFromSuperview();
        content->addSubview(view);
        content->addSubview(toolbar);
        placeRootView();
    }
    const std::string title = root_->title();
    setTitle(title.empty() ? "Untitled" : title);
}

void QVReverseWindowController::placeRootView() {
    Platform::Kit::View* content = window_->contentView();
    const Rect b = content->bounds();
    toolbar_->setFrame(makeRect(0, b.size.height - titleBarHeight, b.size.width, titleBarHeight));
    title_->setFrame(makeRect(80, 7, std::max(0.0, b.size.width - 160), 24));
    const auto view = root_ ? root_->view() : nullptr;
    if (!view) return;
    const Rect f = view->frame();
    view->setFrame(makeRect(std::ceil(b.size.width * 0.5 - f.size.width * 0.5), 0, f.size.width, f.size.height));
}

void QVReverseWindowController::setTitle(const std::string& title) {
    title_->setText(title);
    window_->setTitle(title);
}

std::string QVReverseWindowController::title() const {
    return title_->text();
}

void QVReverseWindowController::backButtonAction(Platform::Kit::Button* sender) {
    QVComponentLog("UI", "");
    if (delegate_) delegate_->reverseWindowControllerDidSelectClose(*this, sender);
}

void QVReverseWindowController::close() {
    QVComponentLog("UI", "");
    setRootViewContoller(nullptr);
    window_->close();
    window_->setFrame(defaultFrame(), true);
    placeRootView();
}
