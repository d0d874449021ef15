#pragma once
// global.wicket: the saved screen selection, written by the application shell whenever the
// selection changes. Thread-safe as any runtime system.
#include <RuntimeSystem_v2/QVBooleanProperty.h>
#include <RuntimeSystem_v2/QVRectProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>
#include <RuntimeSystem_v2/QVSizeProperty.h>
#include <RuntimeSystem_v2/QVStringProperty.h>

class XRWicketSystem : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;

    std::shared_ptr<QVStringProperty> screenIdentifier() const { return screenIdentifier_.get(); }
    std::shared_ptr<QVRectProperty> selectedFrame() const { return selectedFrame_.get(); }
    std::shared_ptr<QVSizeProperty> clientSize() const { return clientSize_.get(); }
    std::shared_ptr<QVBooleanProperty> proportionalResize() const { return proportionalResize_.get(); }

protected:
    void childrenDidSetUp() override;

private:
    static constexpr auto kServer = QVRuntimePropertyTruthServer;
    static constexpr auto kPersistent = QVRuntimePropertyStoragePersistent;
    QVRuntimeChild<QVStringProperty> screenIdentifier_{this, "screenIdentifier", kServer, kPersistent,
                                                       std::optional<std::string>()};
    QVRuntimeChild<QVRectProperty> selectedFrame_{this, "selectedFrame", kServer, kPersistent, Platform::Rect{}};
    QVRuntimeChild<QVSizeProperty> clientSize_{this, "clientSize", kServer, kPersistent, Platform::Size{}};
    QVRuntimeChild<QVBooleanProperty> proportionalResize_{this, "proportionalResize", kServer, kPersistent, true};
};
