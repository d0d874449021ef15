#include "QVStatsWindowWidget.h"

#include "QVStatsGraphView.h"

#include <DravelStatsUI/QVStatsBundle.h>

#include <Platform/Base/RunLoop.h>
#include <Platform/Kit/InterfaceLoader.h>

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>

namespace {

QColor qtColor(const QVStatsColor& color) {
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

void showLabel(QLabel* field, const QVStatsWindowController::Label& label) {
    if (!field) return;
    field->setText(QString::fromStdString(label.text));
    QPalette palette = field->palette();
    palette.setColor(QPalette::WindowText, qtColor(label.textColor));
    field->setPalette(palette);
}

// Moves the window while its background is dragged.
class BackgroundDrag final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* window = qobject_cast<QWidget*>(object);
        if (!window) return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) return false;
            grab_ = mouse->globalPosition().toPoint() - window->frameGeometry().topLeft();
            dragging_ = true;
            return true;
        }
        case QEvent::MouseMove:
            if (!dragging_) return false;
            window->move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - grab_);
            return true;
        case QEvent::MouseButtonRelease:
            dragging_ = false;
            return false;
        default:
            return false;
        }
    }

private:
    QPoint grab_;
    bool dragging_ = false;
};

}  // namespace

QVStatsWindowController::PresenterFactory QVStatsWindowWidget::factory() {
    return [](QVStatsWindowController& controller) -> std::unique_ptr<QVStatsWindowPresenter> {
        return std::make_unique<QVStatsWindowWidget>(controller);
    };
}

QVStatsWindowWidget::QVStatsWindowWidget(QVStatsWindowController& controller) : controller_(controller) {
    QVStatsGraphView::registerClass();
    std::unique_ptr<QWidget> contents = Platform::Kit::InterfaceLoader::load(QVStatsBundle(), "QVStatsWindowController");
    if (!contents) return;
    QWidget& root = *contents;
    using Platform::Kit::InterfaceLoader;
    // The graph views have no meta-object of their own: found as widgets, then checked.
    rttGraphView_ = dynamic_cast<QVStatsGraphView*>(InterfaceLoader::outlet<QWidget>(root, "rttGraphView"));
    meterGraphView_ = dynamic_cast<QVStatsGraphView*>(InterfaceLoader::outlet<QWidget>(root, "meterGraphView"));
    currentMeteredThroughputLabel_ = InterfaceLoader::outlet<QLabel>(root, "currentMeteredThroughputLabel");
    currentThroughputLabel_ = InterfaceLoader::outlet<QLabel>(root, "currentThroughputLabel");
    currentSmoothedThroughputLabel_ = InterfaceLoader::outlet<QLabel>(root, "currentSmoothedThroughputLabel");
    currentLatencyLabel_ = InterfaceLoader::outlet<QLabel>(root, "currentLatencyLabel");
    currentSmoothedLatencyLabel_ = InterfaceLoader::outlet<QLabel>(root, "currentSmoothedLatencyLabel");
    recordingButton_ = InterfaceLoader::outlet<QPushButton>(root, "recordingButton");
    if (recordingButton_)
        QObject::connect(recordingButton_, &QPushButton::clicked, [this] { postAction(&QVStatsWindowController::toggleRecording); });
    if (auto* closeButton = InterfaceLoader::outlet<QPushButton>(root, "closeButton"))
        QObject::connect(closeButton, &QPushButton::clicked, [this] { postAction(&QVStatsWindowController::closeButtonAction); });

    // The window's look: borderless and black, moved by its background.
    root.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    QPalette palette = root.palette();
    palette.setColor(QPalette::Window, Qt::black);
    root.setPalette(palette);
    root.setAutoFillBackground(true);
    root.installEventFilter(new BackgroundDrag(&root));
    const Platform::Size size = controller_.window().contentRect().size;
    root.resize(static_cast<int>(size.width), static_cast<int>(size.height));
    window_ = std::make_unique<Platform::Kit::Window>(std::move(contents));
    window_->setTitle("Statistics");
    window_->setCloseHandler([this] {
        // Closed by a window manager: as the close button.
        if (controller_.window().isVisible()) postAction(&QVStatsWindowController::closeButtonAction);
    });
    // The graphs are drawn at the views' sizes.
    root.ensurePolished();
    if (rttGraphView_) controller_.rttGraphView().setBounds({double(rttGraphView_->minimumWidth()), double(rttGraphView_->minimumHeight())});
    if (meterGraphView_)
        controller_.meterGraphView().setBounds({double(meterGraphView_->minimumWidth()), double(meterGraphView_->minimumHeight())});
}

QVStatsWindowWidget::~QVStatsWindowWidget() {
    *alive_ = false;
}

void QVStatsWindowWidget::postAction(void (QVStatsWindowController::*action)()) {
    Platform::RunLoop::main().post([this, alive = std::weak_ptr<bool>(alive_), action] {
        const auto live = alive.lock();
        if (live && *live) (controller_.*action)();
    });
}

void QVStatsWindowWidget::showWindow() {
    if (!window_) return;
    window_->setLevel(controller_.window().level());
    if (!window_->isVisible()) window_->center();
    window_->orderFront();
}

void QVStatsWindowWidget::windowWillClose() {
    if (window_) window_->orderOut();
}

void QVStatsWindowWidget::controllerDidUpdate() {
    if (!window_) return;
    if (rttGraphView_) rttGraphView_->setContents(controller_.rttGraphView().contents());
    if (meterGraphView_) meterGraphView_->setContents(controller_.meterGraphView().contents());
    showLabel(currentMeteredThroughputLabel_, controller_.currentMeteredThroughputLabel());
    showLabel(currentThroughputLabel_, controller_.currentThroughputLabel());
    showLabel(currentSmoothedThroughputLabel_, controller_.currentSmoothedThroughputLabel());
    showLabel(currentLatencyLabel_, controller_.currentLatencyLabel());
    showLabel(currentSmoothedLatencyLabel_, controller_.currentSmoothedLatencyLabel());
    if (recordingButton_) recordingButton_->setText(QString::fromStdString(controller_.recordingButtonTitle()));
}
