#pragma once
// The last pane of every first-time flow, also opened from the discovery screen: Wi-Fi
// instructions (texts after office mode), a separator and USB instructions. In a flow only the
// instruction sheet animates in; outside one the logo and hero image fly in first. Its manual
// Wi-Fi button puts the QR-code pane in front of it when it runs in a flow. Main thread only.
#include <ServerBoardingUI_v2/QVBoardingViewController.h>

#include <QRect>

class QVRadioSignalWidget;
class QVRuntimeObjectObserver;

class QVConnectViewController final : public QVBoardingViewController {
public:
    QVConnectViewController();
    ~QVConnectViewController() override;

    void setupUI() override;
    void shutdown() override;
    void buildInAnimationInit() override;
    void buildInAnimation(std::function<void()> completion) override;
    void buildOutAnimation(std::function<void()> completion) override;
    void buildInAnimationSheetInit();
    // The delay is scaled like a T(x) time.
    void buildInAnimationSheetWithDelayCompletion(double delay, std::function<void()> completion);
    bool isDiscoveryPane() override { return true; }
    Platform::Size expectedSize() override { return {920, 550}; }

    void moreInfoButtonAction();
    void manualWiFiButtonAction();
    void setMoreInfoTarget(std::weak_ptr<QVSelectorTarget> target, std::string action) {
        moreInfoTarget_ = std::move(target);
        moreInfoAction_ = std::move(action);
    }
    void setManualWiFiTarget(std::weak_ptr<QVSelectorTarget> target, std::string action) {
        manualWiFiTarget_ = std::move(target);
        manualWiFiAction_ = std::move(action);
    }
    void updateWifiInstructionLabels();

    QWidget* wifiInfoView() const { return outlet<QWidget>("wifiInfoView"); }
    QWidget* orView() const { return outlet<QWidget>("orView"); }
    QWidget* usbInfoView() const { return outlet<QWidget>("usbInfoView"); }
    QLabel* wifiTitleLabel() const { return outlet<QLabel>("wifiTitleLabel"); }
    QLabel* wifiSubtitleLabel() const { return outlet<QLabel>("wifiSubtitleLabel"); }
    QAbstractButton* moreInfoButton() const { return outlet<QAbstractButton>("moreInfoButton"); }
    QAbstractButton* manualWiFiButton() const { return outlet<QAbstractButton>("manualWiFiButton"); }
    QLabel* dogImageView() const { return outlet<QLabel>("dogImageView"); }
    QVRadioSignalWidget* radioSignalView() const;

private:
    QRect dogImageViewFrame_, heroImageViewFrame_, wifiInfoViewFrame_, orViewFrame_, usbInfoViewFrame_;
    double subtitleTextFieldAlphaValue_ = 1;
    std::shared_ptr<QVRuntimeObjectObserver> officeObserver_;
    std::weak_ptr<QVSelectorTarget> moreInfoTarget_, manualWiFiTarget_;
    std::string moreInfoAction_, manualWiFiAction_;
};
