#pragma once
// The display-device stage "UnsupportedFirmware": the device's firmware is too old or too new
// for this program. Main thread only.
#include <ServerBoardingUI_v2/QVBoardingViewController.h>

class JXUnsupportedFirmwareViewController final : public QVBoardingViewController {
public:
    JXUnsupportedFirmwareViewController();
    void setupUI() override;
    void buildInAnimation(std::function<void()> completion) override;
    void buildOutAnimation(std::function<void()> completion) override;
    bool closeButtonHidden() const override { return true; }
    Platform::Size expectedSize() override { return {650, 400}; }
};
