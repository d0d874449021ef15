#pragma once
// global.user: the tablet user's name and addresses. Thread-safe as any runtime system.
#include <RuntimeSystem_v2/QVRuntimeSystem.h>
#include <RuntimeSystem_v2/QVStringProperty.h>

class XRUserSystem : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;

    std::shared_ptr<QVStringProperty> name() const { return name_.get(); }
    std::shared_ptr<QVStringProperty> company() const { return company_.get(); }
    std::shared_ptr<QVStringProperty> email() const { return email_.get(); }

protected:
    void childrenDidSetUp() override;

private:
    static constexpr auto kClient = QVRuntimePropertyTruthClient;
    static constexpr auto kTransient = QVRuntimePropertyStorageTransient;
    QVRuntimeChild<QVStringProperty> name_{this, "name", kClient, kTransient, std::optional<std::string>()};
    QVRuntimeChild<QVStringProperty> company_{this, "company", kClient, kTransient, std::optional<std::string>()};
    QVRuntimeChild<QVStringProperty> email_{this, "email", kClient, kTransient, std::optional<std::string>()};
};
