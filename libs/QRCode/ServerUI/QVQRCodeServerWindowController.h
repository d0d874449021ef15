#pragma once
// The stand-alone manual-pairing window: the QR code above its payload, or "No Connection?"
// without one. Its contents are made anew every time the window becomes active. Main thread.
#include <QRCode/QVQRCodeImageRep.h>

#include <QWidget>

class QLabel;

class QVQRCodeServerWindowController : public QWidget {
public:
    explicit QVQRCodeServerWindowController(QVQRCodeImageRep::Sources sources = QVQRCodeImageRep::Sources::system(),
                                            QWidget* parent = nullptr);

    // Centres the window on its screen, shows and activates it.
    void showWindow();
    // What becoming active does: a fresh provider's payload and image.
    void windowDidBecomeKey();

    QLabel* qrcodeImageView() const { return qrcodeImageView_; }
    QLabel* payloadField() const { return payloadField_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    QVQRCodeImageRep::Sources sources_;
    QLabel* qrcodeImageView_ = nullptr;
    QLabel* payloadField_ = nullptr;
};
