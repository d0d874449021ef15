#include "QVBoardingModalView.h"

#include "QVBoardingEdition.h"
#include "QVBoardingViewController.h"

#include <CorvexFoundation/QVGeometry.h>
#include <Platform/Kit/InterfaceLoader.h>
#include <ServerBoardingUI_v2/QVAppearanceMac.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include <QPainter>

#include <cstdio>

namespace {

// Tiles the picture over its bounds.
class PictureView final : public QWidget {
public:
    PictureView(QWidget* parent, QImage picture) : QWidget(parent), picture_(std::move(picture)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (picture_.isNull()) return;
        QPainter painter(this);
        painter.fillRect(rect(), QBrush(picture_));
    }

private:
    QImage picture_;
};

}  // namespace

QVBoardingModalView::QVBoardingModalView(QWidget* parent)
    : QVWindowDragView(parent), backgroundColor_(Platform::Kit::Color::white(1.0, 0.75)) {}

QVBoardingModalView* QVBoardingModalView::fromInterfaceFile(QWidget* parent) {
    auto* view = new QVBoardingModalView(parent);
    const QVBoardingEdition edition = QVBoardingEdition::current();
    if (edition.quillonOstra()) {
        view->backgroundColor_ = QVAppearanceMac::defaultRedColor();
    } else if (edition.quillonVireo) {
        view->backgroundColor_.reset();
        view->backgroundImageView_ = new PictureView(view, QVBoardingViewController::imageNamed("GraphiteBackgroundMac"));
        view->backgroundImageView_->setObjectName(QStringLiteral("backgroundImageView"));
        view->backgroundImageView_->setGeometry(view->rect());
        view->backgroundImageView_->lower();
    } else {
        view->backgroundColor_ = Platform::Kit::Color::white(1.0);
    }
    return view;
}

void QVBoardingModalView::paintEvent(QPaintEvent*) {
    if (!backgroundColor_) return;
    QPainter painter(this);
    painter.fillRect(rect(), QVQColor(*backgroundColor_));
}

void QVBoardingModalView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (backgroundImageView_) backgroundImageView_->setGeometry(rect());
}

void QVBoardingModalView::windowDidMoveBy(Platform::Point offset) {
    std::fprintf(stderr, "diff: %s\n", QVStringFromPoint(offset).c_str());
}

void QVRegisterBoardingModalView() {
    Platform::Kit::InterfaceLoader::registerClass("QVBoardingModalView",
                                                  [](QWidget* parent) { return QVBoardingModalView::fromInterfaceFile(parent); });
}
