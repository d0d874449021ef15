#pragma once
// The classic welcome pane's sign-up form: a rounded white frame with the highlight colour
// around the e-mail field, the placeholder shown while the field is empty, the how-did-you-hear
// controls shown (over 1 s) once something is typed, and the sign-up button enabled only for a
// plausible address. Its controls are found by name among the pane's widgets. Main thread.
#include <Platform/Kit/Layer.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <string_view>

class QVEmailInputView final : public QWidget {
public:
    explicit QVEmailInputView(QWidget* parent = nullptr);

    static Platform::Kit::Color highlightColor() { return {0.333, 0.538, 0.999, 0.8}; }
    static bool isEmailValid(std::string_view text);

    // Finds the controls in root (once the pane's file has loaded) and sets the state unanimated.
    void connectControls(QWidget& root, QAbstractButton* signUpButton);
    // Re-evaluates with animation (after a change made by code).
    void didChange() { setupUIAnimate(true); }
    void setupUIAnimate(bool animate);

    QLineEdit* textField() const { return textField_; }
    QLabel* placeholderTextField() const { return placeholder_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPointer<QLineEdit> textField_;
    QPointer<QLabel> placeholder_;
    QPointer<QAbstractButton> signUpButton_;
    QPointer<QComboBox> questionPopUpButton_;
    QPointer<QWidget> otherTextField_;
};
