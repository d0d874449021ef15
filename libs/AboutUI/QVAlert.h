#pragma once
// An alert that runs without a modal loop: runWithCompletionBlock() shows it and returns at
// once; pressing a button completes it with the button's index (0 for the first added), and
// close() (or the user closing the window) with NSNotFound. A completion happens at most once,
// and only while the alert is shown. runModal() is the plain modal alert on the same window.
// Owned by its caller (shared, so a delayed re-raise never outlives it); main thread only.
#include <Platform/Kit/Window.h>

#include <QPushButton>

#include <any>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

class QLabel;

// The result of an alert closed by the program rather than a button.
inline constexpr long NSNotFound = std::numeric_limits<long>::max();
// runModal()'s result for the first button; the n-th button answers this plus n.
inline constexpr long NSAlertFirstButtonReturn = 1000;

class QVAlert {
public:
    enum class Style { Warning, Informational, Critical };
    using CompletionBlock = std::function<void(long result)>;

    QVAlert();
    ~QVAlert();
    QVAlert(const QVAlert&) = delete;
    QVAlert& operator=(const QVAlert&) = delete;

    void setMessageText(const std::string& text);
    void setInformativeText(const std::string& text);
    void setAlertStyle(Style style);
    // The first button added is the default one (Return) and sits rightmost.
    QPushButton* addButtonWithTitle(const std::string& title);
    const std::vector<QPushButton*>& buttons() const { return buttons_; }

    // Shows the alert centred, key and front, and returns; block runs once with the result.
    void runWithCompletionBlock(CompletionBlock block);
    // The same raised over the selection interface: activates the application, level 36, and
    // makes the alert key and front again 0.25 s later while it is still shown.
    void runOverWicketWithCompletionBlock(CompletionBlock block);
    // Shows the alert and runs the main loop until a button is pressed: NSAlertFirstButtonReturn
    // plus the button's index, or NSNotFound when it was closed.
    long runModal();
    // Closes the alert and completes it with NSNotFound (nothing when not shown).
    void close();

    const std::any& userInfo() const { return userInfo_; }
    void setUserInfo(std::any userInfo) { userInfo_ = std::move(userInfo); }

    Platform::Kit::Window& window() { return *window_; }

private:
    void layout();
    void completeWithResult(long result);

    std::unique_ptr<Platform::Kit::Window> window_;
    QLabel* icon_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* informative_ = nullptr;
    QWidget* buttonRow_ = nullptr;
    std::vector<QPushButton*> buttons_;
    Style style_ = Style::Warning;
    CompletionBlock completionBlock_;
    std::any userInfo_;
    // Lets a delayed call find out whether the alert still exists.
    std::shared_ptr<QVAlert*> self_;
};
