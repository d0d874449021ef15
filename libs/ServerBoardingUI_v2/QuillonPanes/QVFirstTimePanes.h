#pragma once
// The tablet product's first-time panes whose interest is their choreography: the quote pane
// (quotation in and out, hero image sliding in, logo moving aside; it goes on by itself), the
// set-up pane (takes the logo over from where the quote pane left it, through the flow's
// context under "DogLogo") and the get-app pane (device sheet and labels sliding into place).
// Frames are the widgets' geometry in their parent's pixels. Main thread only.
#include <ServerBoardingUI_v2/QVBoardingViewController.h>

#include <QRect>

inline constexpr const char* QVDogLogoStateKey = "DogLogo";

class QVQuoteViewController final : public QVBoardingViewController {
public:
    QVQuoteViewController();
    void setupUI() override;
    void buildInAnimationInit() override;
    void buildInAnimation(std::function<void()> completion) override;
    void buildOutAnimation(std::function<void()> completion) override;
    bool closeButtonHidden() const override { return true; }
    bool shouldAutoProgress() override { return true; }
    bool shouldFadeTransition() override { return false; }
    QLabel* quoteTextField() const { return outlet<QLabel>("quoteTextField"); }

private:
    QRect heroImageViewFrame_;
};

class QVSetupViewController final : public QVBoardingViewController {
public:
    QVSetupViewController();
    void setupUI() override;
    void buildInAnimationInit() override;
    void buildInAnimationInitWithDogLogoFrame(const QRect& frame);
    void buildInAnimation(std::function<void()> completion) override;
    void buildOutAnimation(std::function<void()> completion) override;
    bool closeButtonHidden() const override { return true; }
    bool shouldFadeTransition() override { return false; }
    QRect dogImageViewFrame() const { return dogImageViewFrame_; }

private:
    QRect dogImageViewFrame_;
    double subtitleAlphaValue_ = 1;
};

class QVGetAppViewController final : public QVBoardingViewController {
public:
    QVGetAppViewController();
    void setupUI() override;
    void buildInAnimationInit() override;
    void buildInAnimation(std::function<void()> completion) override;
    void buildOutAnimation(std::function<void()> completion) override;

    QLabel* appURLTextField() const { return outlet<QLabel>("appURLTextField"); }
    QLabel* sheetDevicesImage() const { return outlet<QLabel>("sheetDevicesImage"); }
    QLabel* sheetLabels() const { return outlet<QLabel>("sheetLabels"); }
    // The vertical centring offsets of the devices image and of the labels.
    double imageCenterConstant() const { return imageConstant_; }
    double labelsCenterConstant() const { return labelsConstant_; }
    void setImageCenterConstant(double constant);
    void setLabelsCenterConstant(double constant);

private:
    double originalDevicesAlpha_ = 1;
    double originalImageYConstant_ = 0, originalLabelsYConstant_ = 0;
    double imageConstant_ = 0, labelsConstant_ = 0;
    int imageBaseY_ = 0, labelsBaseY_ = 0;
};
