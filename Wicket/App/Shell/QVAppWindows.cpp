#include "QVAppWindows.h"

#include <AboutUI/QVAboutWindowController.h>
#include <AboutUI/QVFeedbackWindowController.h>
#include <Platform/Kit/Window.h>
#include <QRCode/QVQRCodeServerWindowController.h>

#include <utility>

namespace {

// A Kit window, owned directly or through the controller that owns it.
class KitWindowHandle final : public QVAppWindowHandle {
public:
    KitWindowHandle(std::shared_ptr<void> owner, Platform::Kit::Window& window, std::function<void()> show)
        : owner_(std::move(owner)), window_(window), show_(std::move(show)) {}
    ~KitWindowHandle() override { window_.setCloseHandler(nullptr); }

    QWidget* widget() const override { return window_.widget(); }
    void show() override { show_(); }
    void close() override {
        window_.setCloseHandler(nullptr);
        window_.close();
    }
    void setUserCloseHandler(std::function<void()> handler) override { window_.setCloseHandler(std::move(handler)); }
    std::shared_ptr<Platform::Kit::Window> kitWindow() const override {
        return std::shared_ptr<Platform::Kit::Window>(owner_, &window_);
    }

private:
    std::shared_ptr<void> owner_;
    Platform::Kit::Window& window_;
    std::function<void()> show_;
};

template <class Controller>
QVAppWindowFactories::Factory controllerFactory() {
    return [](QVAppDelegate&) -> std::unique_ptr<QVAppWindowHandle> {
        auto controller = Controller::create();
        if (!controller) return nullptr;
        Controller* raw = controller.get();
        return QVKitWindowHandle(std::move(controller), raw->window(), [raw] { raw->showWindow(); });
    };
}

}  // namespace

std::unique_ptr<QVAppWindowHandle> QVKitWindowHandle(std::shared_ptr<void> owner, Platform::Kit::Window& window,
                                                     std::function<void()> show) {
    return std::make_unique<KitWindowHandle>(std::move(owner), window, std::move(show));
}

void QVAppWindowFactories::setFactory(QVAppWindow kind, Factory factory) {
    if (factory) factories_[kind] = std::move(factory);
    else factories_.erase(kind);
}

const QVAppWindowFactories::Factory* QVAppWindowFactories::factory(QVAppWindow kind) const {
    const auto found = factories_.find(kind);
    return found == factories_.end() ? nullptr : &found->second;
}

QVAppWindowFactories QVAppWindowFactories::withBuiltInWindows() {
    QVAppWindowFactories factories;
    factories.setFactory(QVAppWindow::About, controllerFactory<QVAboutWindowController>());
    factories.setFactory(QVAppWindow::Feedback, controllerFactory<QVFeedbackWindowController>());
    factories.setFactory(QVAppWindow::ManualConnection, [](QVAppDelegate&) -> std::unique_ptr<QVAppWindowHandle> {
        auto window = std::make_unique<Platform::Kit::Window>(std::make_unique<QVQRCodeServerWindowController>());
        Platform::Kit::Window* raw = window.get();
        return QVKitWindowHandle(std::move(window), *raw, [raw] {
            static_cast<QVQRCodeServerWindowController*>(raw->widget())->showWindow();
        });
    });
    return factories;
}

const char* QVAppWindowName(QVAppWindow kind) {
    switch (kind) {
    case QVAppWindow::Preferences: return "Preferences";
    case QVAppWindow::About: return "About";
    case QVAppWindow::Feedback: return "Feedback";
    case QVAppWindow::ManualConnection: return "ManualConnection";
    }
    return "?";
}
