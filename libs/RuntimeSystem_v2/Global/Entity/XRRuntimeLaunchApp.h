#pragma once
// The tablet's request to launch an application of the Dock mirror
// (global.workspace.dockMac.launchAppRequest). Thread-safe as any runtime system.
#include <RuntimeSystem_v2/QVIntegerProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>
#include <RuntimeSystem_v2/QVStringProperty.h>

class XRRuntimeLaunchApp : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;

    std::shared_ptr<QVStringProperty> path() const { return path_.get(); }
    std::shared_ptr<QVIntegerProperty> requestID() const { return requestID_.get(); }

protected:
    void childrenDidSetUp() override;

private:
    QVRuntimeChild<QVStringProperty> path_{this, "path", QVRuntimePropertyTruthServer, QVRuntimePropertyStorageTransient,
                                           std::optional<std::string>()};
    QVRuntimeChild<QVIntegerProperty> requestID_{this, "requestID", QVRuntimePropertyTruthServer,
                                                 QVRuntimePropertyStorageTransient, int64_t(0)};
};
