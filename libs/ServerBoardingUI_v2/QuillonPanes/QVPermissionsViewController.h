#pragma once
// What the two permission panes share: the checks behind a replaceable checker, the
// introduction → directions → success states, the prompt with its single 1 s poll timer (each
// poll also re-reads the session, so the directions follow what it still lacks), and the success
// state that re-labels the main button "Next" and lets it move the flow. Main thread.
#include <ServerBoardingUI_v2/QVBoardingViewController.h>

#include <Platform/Session/Session.h>

#include <memory>
#include <optional>

namespace Platform {
class Timer;
}

// The permission checks and the program's activation; tests install their own.
class QVPermissionChecker {
public:
    virtual ~QVPermissionChecker() = default;
    virtual bool applicationCanPostEvents() = 0;
    virtual void promptUserForAccessibilityAccess() = 0;
    virtual bool applicationGuessCanAccessScreen() = 0;
    virtual bool promptUserForScreenAccess() = 0;
    virtual void activateApplication() = 0;
    // What the desktop session lacks, for the written directions.
    virtual Platform::Session::SessionFacts sessionFacts() { return Platform::Session::currentFacts(); }

    static std::shared_ptr<QVPermissionChecker> shared();
    // Null restores the system's checks.
    static void setShared(std::shared_ptr<QVPermissionChecker> checker);
};

class QVPermissionsViewController : public QVBoardingViewController {
public:
    enum class State { Introduction, Directions, Success };
    using QVBoardingViewController::QVBoardingViewController;
    ~QVPermissionsViewController() override;

    void setupUI() override;
    void buildInAnimationInit() override;
    void buildInAnimation(std::function<void()> completion) override;
    void buildOutAnimation(std::function<void()> completion) override;
    Platform::Size expectedSize() override { return {920, 550}; }
    void nextButtonClicked() override;
    void shutdown() override;

    virtual void enableClicked() = 0;
    State state() const { return state_; }
    bool hasPollTimer() const { return pollTimer_ != nullptr; }
    bool shownSteps() const { return shownSteps_; }

    QWidget* introContainer() const { return outlet<QWidget>("introContainer"); }
    QWidget* directionsContainer() const { return outlet<QWidget>("directionsContainer"); }
    QLabel* detailField() const { return outlet<QLabel>("detailField"); }
    QLabel* successImage() const { return outlet<QLabel>("successImage"); }

protected:
    struct SuccessTexts {
        const char* title;
        const char* subtitle;
        const char* detail;
    };
    virtual SuccessTexts successTexts() const = 0;
    virtual void prompt() = 0;
    // Whether the permission is there now (each poll).
    virtual bool checkGranted() = 0;
    // Called as success is entered, before the texts change.
    virtual void willEnterSuccess() {}
    // Called once the success texts are set.
    virtual void didSetSuccessTexts() {}
    // Writes the directions for what the session lacks (the step fields and the detail).
    virtual void showSessionDirections(const Platform::Session::SessionFacts& facts) = 0;
    // Reads the session again and re-writes the directions when it changed (each click, each poll).
    void refreshSessionDirections();
    void promptAndPoll();
    void enterSuccess(bool fromTimer);
    // Shows the directions over the hero image, with a 0.5 s cross-fade; then `then`.
    void showDirections(std::function<void()> then);
    bool shownSteps_ = false;

private:
    State state_ = State::Introduction;
    std::shared_ptr<Platform::Timer> pollTimer_;
    std::optional<Platform::Session::SessionFacts> shownFacts_;
};
