#pragma once
// The stand-alone manual-pairing window: what to do with the code, the QR code, this computer's
// main address and the payload under it; without a payload, why there is none ("No usable network
// address", or no pairing secret) in place of the code. Its contents are made anew every time the
// window becomes active, and every few seconds while it shows, so a code appears once the
// computer gets an address. Texts come from the program's table. Main thread.
#include <Platform/Base/Timer.h>
#include <Platform/Kit/Window.h>
#include <QRCode/QVQRCodeImageRep.h>

#include <QWidget>

#include <memory>

class QLabel;

class QVQRCodeServerWindowController : public QWidget {
public:
    explicit QVQRCodeServerWindowController(QVQRCodeImageRep::Sources sources = QVQRCodeImageRep::Sources::system(),
                                            QWidget* parent = nullptr);
    ~QVQRCodeServerWindowController() override;

    // The level the window is shown at: above the selection windows.
    static constexpr int kWindowLevel = Platform::Kit::AboveSelectionWindowLevel;

    // Centres the window on its screen, puts it at kWindowLevel, shows and activates it. Held by
    // a Kit window (as the program holds it) the Kit window does all of that; a bare widget has no
    // level of its own.
    void showWindow();
    // What becoming active does: a fresh provider's payload and image.
    void windowDidBecomeKey();

    QLabel* instructionsField() const { return instructionsField_; }
    QLabel* qrcodeImageView() const { return qrcodeImageView_; }
    QLabel* addressField() const { return addressField_; }
    // The payload, broken after a "/" where it would not fit; its tool tip holds it whole.
    QLabel* payloadField() const { return payloadField_; }
    QLabel* errorTitleField() const { return errorTitleField_; }
    QLabel* errorMessageField() const { return errorMessageField_; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVQRCodeImageRep::Sources sources_;
    QLabel* instructionsField_ = nullptr;
    QLabel* qrcodeImageView_ = nullptr;
    QLabel* addressField_ = nullptr;
    QLabel* payloadField_ = nullptr;
    QLabel* errorTitleField_ = nullptr;
    QLabel* errorMessageField_ = nullptr;
    std::optional<std::string> shownPayload_;
    std::shared_ptr<Platform::Timer> refreshTimer_;
};
