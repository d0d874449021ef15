#include "QVSplashContentView.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Kit/CompositorWatch.h>
#include <Platform/Kit/Window.h>
#include <ServerBoardingUI_v2/QVAppearanceMac.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>

#include <cmath>

std::optional<Platform::Rect> QVSplashResizedFrame(const Platform::Rect& frame, Platform::Size size) {
    if (frame.size.width == size.width && frame.size.height == size.height) return std::nullopt;
    const double centreX = frame.origin.x + frame.size.width * 0.5;
    const double centreY = frame.origin.y + frame.size.height * 0.5;
    return Platform::makeRect(std::ceil(centreX - size.width * 0.5), std::ceil(centreY - size.height * 0.5), size.width,
                              size.height);
}

QVSplashContentView::QVSplashContentView(QWidget* parent)
    : QVWindowDragView(parent), backgroundColor_(QVAppearanceMac::defaultGrayColor()) {
    setAttribute(Qt::WA_TranslucentBackground);
    QPointer<QVSplashContentView> alive(this);
    compositorObserver_ = Platform::Kit::CompositorWatch::shared().addObserver([alive](bool) {
        if (!alive) return;
        alive->updateMask();
        alive->update();
    });
}

QVSplashContentView::~QVSplashContentView() {
    Platform::Kit::CompositorWatch::shared().removeObserver(compositorObserver_);
}

Platform::Kit::Color QVSplashContentView::shownBackgroundColor(const Platform::Kit::Color& color, bool composited) {
    if (composited) return color;
    const auto overWhite = [&](double channel) { return channel * color.alpha + (1.0 - color.alpha); };
    return {overWhite(color.red), overWhite(color.green), overWhite(color.blue), 1.0};
}

bool QVSplashContentView::drawsOpaque() const {
    return isWindow() && !Platform::Kit::CompositorWatch::shared().compositorRunning();
}

void QVSplashContentView::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    updateMask();
    update();
}

void QVSplashContentView::setBackgroundColor(std::optional<Platform::Kit::Color> color) {
    backgroundColor_ = color;
    update();
}

void QVSplashContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (QObject* child : children())
        if (auto* widget = qobject_cast<QWidget*>(child)) widget->setGeometry(rect());
    updateMask();
}

void QVSplashContentView::updateMask() {
    // Without a compositor the rounded corners are cut by the window's shape.
    if (!drawsOpaque()) {
        clearMask();
        return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void QVSplashContentView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QVLogAssertText(backgroundColor_.has_value(), "_backgroundColor != nil", "_backgroundColor is nil");
    if (!backgroundColor_) return;
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
    painter.fillPath(path, QVQColor(shownBackgroundColor(*backgroundColor_, !drawsOpaque())));
}

void QVSplashContentView::mouseDownAt(Platform::Point globalLocation) {
    QVLogInfo("mouseDown");
    QVWindowDragView::mouseDownAt(globalLocation);
}
