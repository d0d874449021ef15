#include "QVNexelSessionEnvironment.h"

#include <CorvexKit/QVConnectivity.h>
#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVInterface.h>
#include <CorvexKit/QVRemoteHost.h>
#include <CorvexKit/QVSession.h>
#include <Platform/Device/JXLauncherPreferences.h>
#include <ScreenManagerUI/QVScreenManager.h>
#include <ScreenManagerUI/QVScreenSelection.h>

QVNexelSessionEnvironment QVNexelSessionEnvironment::standard() {
    QVNexelSessionEnvironment environment;
    environment.hostFacts = [] {
        QVNexelHostFacts facts;
        const auto host = QVConnectivity::server();
        if (!host || !host->isConnected()) return facts;
        facts.connected = true;
        if (const auto interface = host->primaryInterface())
            if (const auto session = interface->activeSession())
                if (const auto remote = session->remoteHost()) facts.remoteIdentity = remote->identity();
        return facts;
    };
    environment.moveSelection = [](Platform::Size clientSize, const std::shared_ptr<Platform::Screen>& screen) {
        QVScreenManager::sharedScreenManager().setScreenSelection(
            QVScreenSelection::fullscreenSelectionForClientSizeScreen(clientSize, screen));
    };
    environment.retinaEnabledForClientScreenSize = [](Platform::Size size) {
        return JXLauncherPreferences::defaultPreferences().retinaEnabledForClientScreenSize(size);
    };
    return environment;
}
