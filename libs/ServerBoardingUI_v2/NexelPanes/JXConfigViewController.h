#pragma once
// The display-device stage "Configuring": a warning and a spinner while the device's display
// comes up. Main thread only.
#include <ServerBoardingUI_v2/QVBoardingViewController.h>

class JXSpinnerView;

class JXConfigViewController final : public QVBoardingViewController {
public:
    JXConfigViewController();
    void setupUI() override;
    void shutdown() override;
    void buildInAnimation(std::function<void()> completion) override;
    void buildOutAnimation(std::function<void()> completion) override;
    bool closeButtonHidden() const override { return true; }
    Platform::Size expectedSize() override { return {650, 400}; }

    QLabel* warningLabel() const { return outlet<QLabel>("warningLabel"); }
    JXSpinnerView* spinnerView() const;
};
