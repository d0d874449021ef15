#include "QVDebugEventWindow.h"

#include <QPainter>

namespace {

// Lines one device pixel wide: p points at the window's backing scale.
class QVDebugEventView final : public Platform::Kit::View {
public:
    explicit QVDebugEventView(Platform::Kit::OverlayWindow& window) : window_(window) {
        layer().setDrawer([this](QPainter& painter, const Platform::Kit::Layer& layer) { draw(painter, layer); });
    }

private:
    void draw(QPainter& painter, const Platform::Kit::Layer& layer) const {
        const Platform::Rect b = layer.bounds();
        const double p = 1 / window_.backingScaleFactor();
        const double w = b.size.width, h = b.size.height;
        // y-down drawing: the y-up line at h / 2 covers h / 2 − p … h / 2 from the top.
        painter.fillRect(QRectF(w / 2, 0, p, h), Qt::red);
        painter.fillRect(QRectF(0, h / 2 - p, w, p), Qt::red);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(Qt::red, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(8, 8, w - 16, h - 16));
    }
    Platform::Kit::OverlayWindow& window_;
};

}  // namespace

QVDebugEventWindow::QVDebugEventWindow() : OverlayWindow(Platform::makeRect(0, 0, 64, 64)) {
    setLevel(Platform::Kit::StatusWindowLevel);
    setCollectionBehavior(Platform::Kit::CollectionBehaviorAllSpacesStationary);
    window().setCanHide(false);
    setIgnoresMouseEvents(true);
    setCanBecomeKeyWindow(false);
    setContentView(std::make_shared<QVDebugEventView>(*this));
}
