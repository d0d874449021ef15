#pragma once
// The manual Wi-Fi pane: the manual-pairing QR code and its text, this computer's main IPv4
// address in four fields with its interface's name, and a check box that keeps a shortcut to
// this pane on the discovery screen. An optional 2 s refresh re-reads everything. The payload
// holds the pairing secret: it is shown, never logged. Main thread only.
#include <ServerBoardingUI_v2/QVBoardingViewController.h>

#include <QRCode/QVQRCodeImageRep.h>

#include <memory>
#include <optional>

namespace Platform {
class Timer;
}
class QVRadioSignalWidget;

class QVManualWiFiViewController final : public QVBoardingViewController {
public:
    QVManualWiFiViewController();
    ~QVManualWiFiViewController() override;

    void setupUI() override;
    void shutdown() override;
    void buildInAnimationInit() override;
    void buildInAnimation(std::function<void()> completion) override;
    void buildOutAnimation(std::function<void()> completion) override;
    Platform::Size expectedSize() override { return {920, 550}; }

    void startRefreshTimer();
    void stopRefreshTimer();
    bool hasRefreshTimer() const { return refreshTimer_ != nullptr; }
    void refresh();
    const std::optional<std::string>& errorMessageString() const { return errorMessageString_; }
    void setErrorMessageString(std::optional<std::string> text);
    void showManualConnectionInHomeAction();

    QLabel* QRCodeImageView() const { return outlet<QLabel>("QRCodeImageView"); }
    QLabel* QRCodePayloadTextField() const { return outlet<QLabel>("QRCodePayloadTextField"); }
    QLabel* interfaceTextField() const { return outlet<QLabel>("interfaceTextField"); }
    QLabel* fieldTextField(int index) const;
    QLabel* errorMessageTextField() const { return outlet<QLabel>("errorMessageTextField"); }
    QAbstractButton* showManualConnectionInHomeButton() const { return outlet<QAbstractButton>("showManualConnectionInHomeButton"); }

    // Where the QR code's facts come from (tests); the system's by default.
    static void setSourcesForTesting(std::optional<QVQRCodeImageRep::Sources> sources);

private:
    std::unique_ptr<QVQRCodeImageRep> QRCodeProvider_;
    std::shared_ptr<Platform::Timer> refreshTimer_;
    std::optional<std::string> errorMessageString_;
};
