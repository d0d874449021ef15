#include "QVAppLibraryWindows.h"

#include "QVAppShell.h"
#include "QVAppWindows.h"

#include <Platform/Kit/Application.h>
#include <ServerInternalMenu/QVInternalMenuController.h>
#include <ServerPreferencesUI/QVPreferencesWindowController.h>
#include <Wicket/QVAppDelegate.h>

#include <QAction>
#include <QMenu>

#include <memory>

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
    auto internalMenu = std::make_shared<std::unique_ptr<QVInternalMenuController>>();
    shell.windowFactories().setInternalMenuFactory([internalMenu](QVAppDelegate& delegate) -> QAction* {
        if (!*internalMenu) *internalMenu = std::make_unique<QVInternalMenuController>();
        QVInternalMenuController* controller = internalMenu->get();
        QAction* item = controller->menuItem();
        if (!item || !item->menu()) return item;
        // The services exist only after the boot: the menu takes them each time it opens.
        std::weak_ptr<QVAppDelegate> weak = delegate.shared_from_this();
        QObject::connect(item->menu(), &QMenu::aboutToShow, item->menu(), [weak, controller] {
            const auto delegate = weak.lock();
            if (!delegate) return;
            controller->setScreenManager(delegate->screenManager());
            controller->setPreferencesService(delegate->preferencesService());
            controller->setVideoEncoderService(delegate->videoEncoderService());
        });
        return item;
    });
}
