#pragma once
// A Mac application: global.workspace.frontmostApp and the elements of
// global.workspace.dockMac.apps. Thread-safe as any runtime system.
#include <RuntimeSystem_v2/QVIntegerProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>
#include <RuntimeSystem_v2/QVStringProperty.h>

// What appID answers when the application has neither bundle identifier nor path.
extern const char XRRuntimeAppGenericIdentifier[];  // "XRRuntimeApp-GenericIdentifier"

class XRRuntimeApp : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;

    std::shared_ptr<QVStringProperty> localizedName() const { return localizedName_.get(); }
    std::shared_ptr<QVStringProperty> path() const { return path_.get(); }
    std::shared_ptr<QVIntegerProperty> pid() const { return pid_.get(); }
    std::shared_ptr<QVStringProperty> bundleVersion() const { return bundleVersion_.get(); }
    std::shared_ptr<QVStringProperty> bundleIdentifier() const { return bundleIdentifier_.get(); }

    // The key of the application's profile: the bundle identifier, else the last component of
    // the path, else XRRuntimeAppGenericIdentifier.
    std::string appID() const;

protected:
    void childrenDidSetUp() override;

private:
    static constexpr auto kTruth = QVRuntimePropertyTruthServer;
    static constexpr auto kStorage = QVRuntimePropertyStorageTransient;
    QVRuntimeChild<QVStringProperty> localizedName_{this, "localizedName", kTruth, kStorage, std::optional<std::string>()};
    QVRuntimeChild<QVStringProperty> path_{this, "path", kTruth, kStorage, std::optional<std::string>()};
    QVRuntimeChild<QVIntegerProperty> pid_{this, "pid", kTruth, kStorage, int64_t(0)};
    QVRuntimeChild<QVStringProperty> bundleVersion_{this, "bundleVersion", kTruth, kStorage, std::optional<std::string>()};
    QVRuntimeChild<QVStringProperty> bundleIdentifier_{this, "bundleIdentifier", kTruth, kStorage,
                                                       std::optional<std::string>()};
};
