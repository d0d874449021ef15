#include "JXSettingsButton.h"

#include "JXSpinnerView.h"

#include <Platform/Kit/InterfaceLoader.h>
#include <ServerBoardingUI_v2/QVBoardingViewController.h>

#include <QPainter>

JXSettingsButton::JXSettingsButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    QObject::connect(this, &QAbstractButton::clicked, this, [this] { sendAction(); });
}

void JXSettingsButton::setActive(bool active) {
    cell_.setActive(active);
    update();
}

void JXSettingsButton::setImage(const QImage& image) {
    cell_.setImage(image);
    update();
}

bool JXSettingsButton::sendAction() {
    // The current choice is not chosen again.
    if (active() || !action_) return false;
    action_(*this);
    return true;
}

void JXSettingsButton::paintEvent(QPaintEvent*) {
    // The file's title and picture are taken up on first paint, as the cell is made with them.
    if (cell_.title() != text()) cell_.setTitle(text());
    if (cell_.image().isNull()) {
        const QString name = property("imageName").toString();
        if (!name.isEmpty()) cell_.setImage(QVBoardingViewController::imageNamed(name.toStdString()));
    }
    QPainter painter(this);
    cell_.drawWithFrame(painter, QRectF(rect()), isDown(), isEnabled());
}

void JXRegisterNexelPaneWidgets() {
    static const bool registered = [] {
        Platform::Kit::InterfaceLoader::registerClass("JXSettingsButton",
                                                      [](QWidget* parent) { return new JXSettingsButton(parent); });
        Platform::Kit::InterfaceLoader::registerClass("JXSpinnerView",
                                                      [](QWidget* parent) { return new JXSpinnerView(parent); });
        return true;
    }();
    (void)registered;
}
