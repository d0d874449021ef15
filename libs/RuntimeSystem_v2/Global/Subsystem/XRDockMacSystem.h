#pragma once
// global.workspace.dockMac: the Mac's Dock as the Dock mirror publishes it, and the tablet's launch
// request. Thread-safe as any runtime system.
#include <RuntimeSystem_v2/QVArrayProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>
#include <RuntimeSystem_v2/XRRuntimeApp.h>
#include <RuntimeSystem_v2/XRRuntimeLaunchApp.h>

class XRDockMacSystem : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;

    // Array of XRRuntimeApp.
    std::shared_ptr<QVArrayProperty> apps() const { return apps_.get(); }
    std::shared_ptr<XRRuntimeLaunchApp> launchAppRequest() const { return launchAppRequest_.get(); }

protected:
    void childrenDidSetUp() override;

private:
    QVRuntimeChild<QVArrayProperty> apps_{this, "apps", [](const std::string& identifier) {
        return QVArrayProperty::initWithIdentifierTruthStorageArrayObjectClass(
            identifier, QVRuntimePropertyTruthServer, QVRuntimePropertyStorageTransient,
            QVRuntimeSystem::systemClass<XRRuntimeApp>());
    }};
    QVRuntimeChild<XRRuntimeLaunchApp> launchAppRequest_{this, "launchAppRequest"};
};
