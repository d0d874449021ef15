#include "QVEmailInputView.h"

#include <MailingList/QVMailingList.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

QVEmailInputView::QVEmailInputView(QWidget* parent) : QWidget(parent) {}

bool QVEmailInputView::isEmailValid(std::string_view text) {
    return QVMailingList::isEmailValid(text);
}

void QVEmailInputView::connectControls(QWidget& root, QAbstractButton* signUpButton) {
    textField_ = root.findChild<QLineEdit*>("emailTextField");
    placeholder_ = root.findChild<QLabel*>("placeholderTextField");
    questionPopUpButton_ = root.findChild<QComboBox*>("questionPopUpButton");
    otherTextField_ = root.findChild<QWidget*>("otherTextField");
    signUpButton_ = signUpButton;
    if (textField_) QObject::connect(textField_, &QLineEdit::textChanged, this, [this] { setupUIAnimate(true); });
    setupUIAnimate(false);
}

void QVEmailInputView::setupUIAnimate(bool animate) {
    const std::string text = textField_ ? textField_->text().toStdString() : std::string();
    const double placeholderAlpha = text.empty() ? 0.25 : 0.0;
    const double formAlpha = text.empty() ? 0.0 : 1.0;
    if (animate) {
        QPointer<QWidget> placeholder = placeholder_.data(), popUp = questionPopUpButton_.data(), other = otherTextField_;
        animateWithDurationDelayAnimationsCompletion(
            0.07, 0, [placeholder, placeholderAlpha](QVAnimationGroup& group) { group.animateAlpha(placeholder, placeholderAlpha); });
        animateWithDurationDelayAnimationsCompletion(1.0, 0, [popUp, other, formAlpha](QVAnimationGroup& group) {
            group.animateAlpha(popUp, formAlpha);
            group.animateAlpha(other, formAlpha);
        });
    } else {
        QVSetWidgetAlpha(placeholder_, placeholderAlpha);
        QVSetWidgetAlpha(questionPopUpButton_, formAlpha);
        QVSetWidgetAlpha(otherTextField_, formAlpha);
    }
    if (questionPopUpButton_) questionPopUpButton_->setEnabled(!text.empty());
    if (otherTextField_) otherTextField_->setEnabled(!text.empty());
    if (signUpButton_) signUpButton_->setEnabled(isEmailValid(text));
}

void QVEmailInputView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 5, 5);
    painter.fillPath(path, Qt::white);
    painter.strokePath(path, QPen(QVQColor(highlightColor()), 4));
}

void QVEmailInputView::mousePressEvent(QMouseEvent*) {
    if (textField_) textField_->setFocus();
}
