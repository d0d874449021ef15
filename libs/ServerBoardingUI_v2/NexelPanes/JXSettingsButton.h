#pragma once
// A large tile of the settings pane: a picture over a title, drawn by JXSettingsButtonCell. An
// active tile is the current choice: it draws in the active colours and sends no action when
// clicked. The picture comes from the "imageName" property of the interface file or setImage().
// Main thread only.
#include <ServerBoardingUI_v2/JXSettingsButtonCell.h>

#include <QAbstractButton>

class JXSettingsButton : public QAbstractButton {
public:
    explicit JXSettingsButton(QWidget* parent = nullptr);

    bool active() const { return cell_.active(); }
    void setActive(bool active);
    void setImage(const QImage& image);
    JXSettingsButtonCell& cell() { return cell_; }
    const JXSettingsButtonCell& cell() const { return cell_; }
    // Whether a click would be sent (NO while active).
    bool sendAction();
    // Called with the tile when a click is sent.
    void setAction(std::function<void(JXSettingsButton&)> action) { action_ = std::move(action); }

    QSize sizeHint() const override { return {150, 130}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    JXSettingsButtonCell cell_;
    std::function<void(JXSettingsButton&)> action_;
};

// Registers JXSettingsButton and the display device's other widgets with the interface loader.
void JXRegisterNexelPaneWidgets();
