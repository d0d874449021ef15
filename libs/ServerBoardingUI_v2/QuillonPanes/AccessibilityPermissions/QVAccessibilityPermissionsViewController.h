#pragma once
// The accessibility permission pane: introduction, then written directions with the walkthrough
// movie and a highlight that follows the movie's chapters ("#open", "#unlock", "#allow"), then
// success once the poll sees the permission. Skipped when input can be posted already. The
// directions are those of the first thing the session lacks: an X display (log in to an Xorg
// session), its XTEST extension, or write access to /dev/uinput (the module, a udev rule for the
// input group, membership of that group).
#include <ServerBoardingUI_v2/QVPermissionsViewController.h>

#include <Platform/Kit/MoviePlayer.h>

#include <QRect>

#include <ServerBoardingUI_v2/QVHighlightView.h>

class QVAccessibilityPermissionsViewController final : public QVPermissionsViewController {
public:
    QVAccessibilityPermissionsViewController();
    ~QVAccessibilityPermissionsViewController() override;

    // Also for the pen's /dev/uinput, which posting the pointer and keys does not need.
    // Also shown when only /dev/uinput is lacking: the pane is where the user learns how to grant it.
    bool shouldShow() override {
        return !checkGranted() || QVPermissionChecker::shared()->sessionFacts().uinput != Platform::Session::UinputAccess::Writable;
    }
    void setupUI() override;
    void enableClicked() override;
    // Leaving the pane pauses the movie.
    void shutdown() override;

    // The movie's resource name for the edition; empty for none.
    static std::string movieResourceName(const QVBoardingEdition& edition);
    // The frame that marks the tag's step, or none for another tag.
    std::optional<QRect> highlightFrameForTag(const std::string& tag) const;
    void moveHighlightToTag(const std::string& tag, bool animated);
    // A periodic observer's tick at movie time t.
    void movieTimeDidChange(double seconds);

    QVHighlightView* highlightView() const { return highlightView_; }
    const std::shared_ptr<Platform::Kit::MoviePlayer>& moviePlayer() const { return player_; }
    QLabel* stepField(int index) const;

protected:
    SuccessTexts successTexts() const override {
        return {"serverBoardingAccessibility/titleSuccess", "serverBoardingAccessibility/successSubtitle",
                "serverBoardingAccessibility/successDetails"};
    }
    void prompt() override { QVPermissionChecker::shared()->promptUserForAccessibilityAccess(); }
    // The pointer and keys need only the X display with XTEST: the pane goes on once they work.
    // Without /dev/uinput the pen, wheel and touchpad fall back, which the success text says.
    bool checkGranted() override { return QVPermissionChecker::shared()->applicationCanPostEvents(); }
    void willEnterSuccess() override;
    void didSetSuccessTexts() override;
    void showSessionDirections(const Platform::Session::SessionFacts& facts) override;

private:
    void setUpHighlight();
    std::shared_ptr<Platform::Kit::MoviePlayer> player_;
    std::vector<Platform::Kit::MovieChapter> movieChapters_;
    int movieObserver_ = 0;
    QPointer<QVHighlightView> highlightView_;
};
