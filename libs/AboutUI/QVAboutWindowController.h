#pragma once
// The about window, from the interface file "QVAboutWindowController.ui" of this library's
// bundle: the product's name in capitals, the version line and the credits page ("about.html"
// of the bundle) in a QTextBrowser that loads nothing from the network. The credits fade in
// 0.5 s after they loaded, driven by Platform timers on the shared clock; credits that fail to
// load stay invisible and are logged. Made per showing and released by its owner; main thread.
#include <Platform/Base/Timer.h>
#include <Platform/Kit/Window.h>

#include <memory>

class QLabel;
class QTextBrowser;
class QGraphicsOpacityEffect;

class QVAboutWindowController {
public:
    // Null when the interface file cannot be loaded (logged).
    static std::unique_ptr<QVAboutWindowController> create();
    ~QVAboutWindowController();
    QVAboutWindowController(const QVAboutWindowController&) = delete;
    QVAboutWindowController& operator=(const QVAboutWindowController&) = delete;

    Platform::Kit::Window& window() { return *window_; }
    void showWindow();
    // The credits' opacity: 0 until they loaded and faded in, then 1.
    double creditsOpacity() const;
    QTextBrowser* creditsView() const { return creditsWebView_; }

    struct Private {
        explicit Private() = default;
    };
    explicit QVAboutWindowController(Private);

private:
    void windowDidLoad();
    void creditsDidFinishLoading();
    void creditsDidFailLoading(const std::string& error);
    void stepFade();

    std::unique_ptr<Platform::Kit::Window> window_;
    QLabel* appNameTextField_ = nullptr;
    QLabel* versionTextField_ = nullptr;
    QTextBrowser* creditsWebView_ = nullptr;
    QGraphicsOpacityEffect* creditsOpacity_ = nullptr;
    std::shared_ptr<Platform::Timer> fadeTimer_;
    std::shared_ptr<Platform::Timer> fadeDelay_;
    double fadeStart_ = 0;
    int fadeStep_ = 0;
};
