#include "QVAppLibraryWindows.h"

#include "QVAppShell.h"
#include "QVAppWindows.h"

#include <CorvexFoundation/QVLog.h>
#include <Event/QVEventService.h>
#include <Event/QVEventStream.h>
#include <Event/QVWicketEventRendering.h>
#include <Platform/Kit/Application.h>
#include <ServerInternalMenu/QVInternalMenuController.h>
#include <ServerPreferencesUI/QVPreferencesWindowController.h>
#include <Wicket/QVAppDelegate.h>

#include <QAction>
#include <QMenu>

#include <cstring>
#include <memory>

namespace {

// The internal menu's switches over the program's input rendering. The cursor unit's getter
// answers its disabled flag.
class InternalMenuEventRendering final : public QVInternalMenuEventRendering {
public:
    explicit InternalMenuEventRendering(std::shared_ptr<QVWicketEventRendering> rendering)
        : rendering_(std::move(rendering)) {}
    bool legacyMode() const override { return rendering_->legacyMode(); }
    void setLegacyMode(bool legacyMode) override { rendering_->setLegacyMode(legacyMode); }
    bool showDebugDockLabel() const override { return rendering_->showDebugDockLabel(); }
    void setShowDebugDockLabel(bool show) override { rendering_->setShowDebugDockLabel(show); }
    bool debugCursorUnitDisabled() const override {
        const auto unit = rendering_->debugCursorUnit();
        return unit && unit->isEnabled();
    }
    void setDebugCursorUnitDisabled(bool disabled) override {
        if (const auto unit = rendering_->debugCursorUnit()) unit->setDisabled(disabled);
    }

private:
    std::shared_ptr<QVWicketEventRendering> rendering_;
};

// Sends the menu's records as event records of the channel-5 service while it exists.
QVInternalMenuController::EventSender eventSender(std::weak_ptr<QVEventService> weakService) {
    return [weakService](const QVEventRecord& record) {
        const auto service = weakService.lock();
        if (!service) {
            QVLogError("No event service: the tablet is not asked to crash");
            return;
        }
        QVEventStruct event = QVEventStream::event();
        static_assert(sizeof event == std::tuple_size_v<QVEventRecord>);
        std::memcpy(&event, record.data(), sizeof event);
        service->sendEvent(&event);
    };
}

// What the boot made, handed to the menu; the rendering and the event service only when they
// are new, so the items keep their state between openings.
struct InternalMenuServices {
    std::unique_ptr<QVInternalMenuController> controller;
    std::shared_ptr<QVWicketEventRendering> rendering;
    std::shared_ptr<QVEventService> eventService;

    void handOver(const QVAppDelegate& delegate) {
        QVInternalMenuController& menu = *controller;
        if (delegate.eventService() && delegate.eventService() != eventService) {
            eventService = delegate.eventService();
            menu.setEventService(eventSender(eventService));
        }
        menu.setScreenManager(delegate.screenManager());
        if (delegate.wicketEventRendering() && delegate.wicketEventRendering() != rendering) {
            rendering = delegate.wicketEventRendering();
            menu.setWicketEventRendering(std::make_shared<InternalMenuEventRendering>(rendering));
        }
        menu.setPreferencesService(delegate.preferencesService());
        menu.setVideoEncoderService(delegate.videoEncoderService());
    }
};

}  // namespace

void QVAppShellRegisterLibraryWindows(QVAppShell& shell) {
    shell.windowFactories().setFactory(QVAppWindow::Preferences, [](QVAppDelegate& delegate) -> std::unique_ptr<QVAppWindowHandle> {
        QVPreferencesWindowController::Services services;
        services.preferencesService = delegate.preferencesService();
        services.rpcService = delegate.rpcService();
        auto controller = QVPreferencesWindowController::create(std::move(services),
                                                                Platform::Kit::Application::modifierFlags());
        if (!controller) return nullptr;
        QVPreferencesWindowController* raw = controller.get();
        return QVKitWindowHandle(std::move(controller), raw->window(), [raw] { raw->showWindow(); });
    });
    // One menu for the life of the factories (the shell's).
    auto internalMenu = std::make_shared<InternalMenuServices>();
    shell.windowFactories().setInternalMenuFactory([internalMenu](QVAppDelegate& delegate) -> QAction* {
        if (!internalMenu->controller) internalMenu->controller = std::make_unique<QVInternalMenuController>();
        QAction* item = internalMenu->controller->menuItem();
        if (!item || !item->menu()) return item;
        // The services exist only after the boot, which may come later than the menu: the menu
        // takes them now and each time it opens.
        internalMenu->handOver(delegate);
        std::weak_ptr<QVAppDelegate> weak = delegate.shared_from_this();
        std::weak_ptr<InternalMenuServices> weakMenu = internalMenu;
        QObject::connect(item->menu(), &QMenu::aboutToShow, item->menu(), [weak, weakMenu] {
            const auto delegate = weak.lock();
            const auto menu = weakMenu.lock();
            if (delegate && menu) menu->handOver(*delegate);
        });
        return item;
    });
}
