#pragma once
// The top edition's welcome pane: four buttons that launch a supported drawing application (the
// first installed of each button's desktop entries, a setting per button), an OK button and the
// don't-show-again check box. With none installed the pane shows the error and stays. Main thread.
#include <ServerBoardingUI_v2/QVBoardingViewController.h>

#include <Platform/Workspace/Applications.h>

#include <functional>
#include <optional>
#include <vector>

class XRWelcomeViewController final : public QVAbstractWelcomeViewController {
public:
    // The desktop entry of an ID, or none when it is not installed (GIO by default).
    using EntryLookup = std::function<std::optional<Platform::Workspace::Application>(const std::string& desktopID)>;

    XRWelcomeViewController();
    void setupUI() override;
    void buildInAnimation(std::function<void()> completion) override {
        if (completion) completion();
    }
    void buildOutAnimation(std::function<void()> completion) override {
        if (completion) completion();
    }
    void nextButtonClicked() override { okAction(); }

    void appButtonAction(int index);
    void okAction();
    QLabel* errorLabel() const { return outlet<QLabel>("errorLabel"); }

    // "QVWelcomeApp<N>DesktopEntries": the entries tried for button N, in order.
    static std::string entriesKey(int index);
    static std::vector<std::string> desktopEntriesForButton(int index);
    static const char* applicationName(int index);
    static void setEntryLookupForTesting(EntryLookup lookup);
};
