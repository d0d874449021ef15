#pragma once
// The base of every onboarding pane. Its view is the interface file named after the class
// (loaded once, on first use of view(), each object's "l10n" key replacing its designed text as
// the file loads), with the shared outlets found by object name: logo and
// hero image (QLabel with a pixmap and an "imageName" property), title and subtitle, back, next
// and support buttons. Next and back drive the flow first, then call the optional target; the
// support button expands into the support address on its first press and writes a mail on the
// next. Made with make<T>(); owned by the flow or the window that shows it. Main thread only.
#include "QVBoardingEdition.h"
#include "QVBoardingPane.h"

#include <CorvexFoundation/QVPerformSelector.h>
#include <Platform/Kit/Layer.h>

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QVBoardingViewController : public QVBoardingPane, public std::enable_shared_from_this<QVBoardingViewController> {
public:
    template <class T, class... Args>
    static std::shared_ptr<T> make(Args&&... args) {
        return std::make_shared<T>(std::forward<Args>(args)...);
    }

    // className names the interface file unless nibName is given.
    explicit QVBoardingViewController(std::string className, std::string nibName = {});
    ~QVBoardingViewController() override;
    QVBoardingViewController(const QVBoardingViewController&) = delete;
    QVBoardingViewController& operator=(const QVBoardingViewController&) = delete;

    std::string paneClassName() const override { return className_; }
    const std::string& nibName() const { return nibName_; }
    // The loaded view (an empty widget when the file is missing); set up once.
    QWidget* view();
    bool isViewLoaded() const { return view_ != nullptr; }
    // Hands the view to a new owner (the window that shows it); the pane keeps a guarded pointer.
    std::unique_ptr<QWidget> takeView();

    virtual void setupUI();
    void setLogoImage();
    // The edition's logo in a label that shows the tablet product's (replaced and tinted as the
    // logo image view is).
    void setEditionLogo(QLabel* logo) const;
    void setDefaultHeroImage();
    // Called by the splash window once the view was placed.
    virtual void boardingViewDidSetup() {}
    virtual void shutdown();
    bool isShutdown() const { return isShutdown_; }
    virtual bool closeButtonHidden() const { return closeButtonHidden_; }
    void setCloseButton(QAbstractButton* button) { closeButton_ = button; }
    QAbstractButton* closeButton() const { return closeButton_; }

    void nextButtonAction();
    void backButtonAction();
    // What a click on the next button does (panes with a button of their own re-target it).
    virtual void nextButtonClicked() { nextButtonAction(); }
    void supportButtonAction();
    void openEmailToSupport();
    void openEmailToSubject(const std::string& address, const std::string& subject);
    // Calls target's method named selector with sender (this pane when null); otherwise logs
    // "%@ target: %@ doesnt respond to %@".
    void invokeTargetSelectorSender(const std::shared_ptr<QVSelectorTarget>& target, const std::string& selector,
                                    const std::any& sender);

    void setNextTarget(std::weak_ptr<QVSelectorTarget> target, std::string action) {
        nextTarget_ = std::move(target);
        nextAction_ = std::move(action);
    }
    void setBackTarget(std::weak_ptr<QVSelectorTarget> target, std::string action) {
        backTarget_ = std::move(target);
        backAction_ = std::move(action);
    }

    // Pane protocol defaults.
    void prepareWithContext(const std::shared_ptr<QVBoardingFlowContext>& context) override { boardingContext_ = context; }
    void boardingContextDidChange(const std::shared_ptr<QVBoardingFlowContext>& context) override {
        boardingContext_ = context;
    }
    void buildInAnimationInit() override {}
    void buildInAnimation(std::function<void()> completion) override;
    void buildOutAnimation(std::function<void()> completion) override;
    std::shared_ptr<QVBoardingPaneDelegate> paneDelegate() const override { return paneDelegate_.lock(); }
    void setPaneDelegate(std::weak_ptr<QVBoardingPaneDelegate> delegate) override { paneDelegate_ = std::move(delegate); }
    bool shouldShow() override { return true; }
    bool shouldAutoProgress() override { return false; }
    bool shouldFadeTransition() override { return true; }
    bool isDiscoveryPane() override { return false; }
    bool blocksApplicationQuit() override { return false; }
    Platform::Size expectedSize() override;

    const std::shared_ptr<QVBoardingFlowContext>& boardingContext() const { return boardingContext_; }
    QVBoardingEdition edition() const { return edition_; }

    QLabel* logoImageView() const { return logoImageView_; }
    QLabel* heroImageView() const { return heroImageView_; }
    QLabel* titleTextField() const { return titleTextField_; }
    QLabel* subtitleTextField() const { return subtitleTextField_; }
    QAbstractButton* backButton() const { return backButton_; }
    QAbstractButton* nextButton() const { return nextButton_; }
    QAbstractButton* supportButton() const { return supportButton_; }

    // An image of the panes' bundle by name: the drawing "<name>.svg" rendered at the screens'
    // scale (see artScale), else the bitmap "<name>.png"; null when there is neither.
    static QImage imageNamed(const std::string& name);
    // The same drawing rendered at the given scale (1 or 2); its device pixel ratio is the scale,
    // so it shows at its drawn size in points.
    static QImage imageNamed(const std::string& name, int scale);
    // 2 when any screen has more than one pixel per point, else 1.
    static int artScale();
    // The folder of the panes' pictures and interface files; none without the bundle.
    static std::optional<std::filesystem::path> resourceFolder();
    // Sets a label's picture and remembers its name.
    static void setLabelImage(QLabel* label, const QImage& image, const std::string& name);
    // The support address setting; none while it is not set (or holds an address of the
    // reserved ".invalid" domain, which no mail reaches).
    static constexpr const char* supportAddressKey = "QVSupportEmailAddress";
    static std::optional<std::string> supportAddress();
    static std::optional<std::string> configuredAddress(const char* defaultsKey);
    // Whether an address or link ("name@host", "host/path") stands for "not configured": its host
    // is in the reserved ".invalid" domain, or it is empty.
    static bool isUnconfiguredAddress(std::string_view address);

protected:
    // Looks an outlet up in the loaded view; null (logged) when the file has none.
    template <class T>
    T* outlet(const char* name) const;
    bool closeButtonHidden_ = false;

private:
    void setupUIOnce();

    std::string className_;
    std::string nibName_;
    QVBoardingEdition edition_;
    std::unique_ptr<QWidget> view_;
    QPointer<QWidget> viewGuard_;
    bool didSetup_ = false;
    bool isShutdown_ = false;
    std::weak_ptr<QVBoardingPaneDelegate> paneDelegate_;
    QPointer<QAbstractButton> closeButton_;
    std::weak_ptr<QVSelectorTarget> backTarget_, nextTarget_;
    std::string backAction_, nextAction_;
    QPointer<QLabel> logoImageView_, heroImageView_, titleTextField_, subtitleTextField_;
    QPointer<QAbstractButton> backButton_, nextButton_, supportButton_;
    std::shared_ptr<QVBoardingFlowContext> boardingContext_;
};

template <class T>
T* QVBoardingViewController::outlet(const char* name) const {
    QWidget* root = viewGuard_.data();
    if (!root) return nullptr;
    // By name, then by type (our widget classes carry no meta-object of their own).
    if (root->objectName() == QLatin1String(name)) return dynamic_cast<T*>(root);
    return dynamic_cast<T*>(root->findChild<QWidget*>(QLatin1String(name)));
}

// The small base of the two welcome panes: the don't-show-again check box.
class QVAbstractWelcomeViewController : public QVBoardingViewController {
public:
    using QVBoardingViewController::QVBoardingViewController;
    void setDontShowWelcomeAgainBlock(std::function<void(bool)> block) { dontShowWelcomeAgainBlock_ = std::move(block); }
    QAbstractButton* dontShowThisAgainButton() const { return outlet<QAbstractButton>("dontShowThisAgainButton"); }
    // Calls the block with the check box's state (subclasses report it first).
    virtual void dontShowThisAgainButtonPressed();
    void setupUI() override;

protected:
    // Re-titles a check box of the pane with its own title in the face at the size and colour,
    // raised 2 points.
    static void retitleCheckBox(QAbstractButton* box, const std::string& faceName, double size,
                                const Platform::Kit::Color& color);

private:
    std::function<void(bool)> dontShowWelcomeAgainBlock_;
};
