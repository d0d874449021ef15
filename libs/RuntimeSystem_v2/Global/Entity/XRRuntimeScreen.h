#pragma once
// One display of the Mac, an element of global.screen.allScreens (filled by the displays
// subsystem). Thread-safe as any runtime system.
#include <RuntimeSystem_v2/QVBooleanProperty.h>
#include <RuntimeSystem_v2/QVIntegerProperty.h>
#include <RuntimeSystem_v2/QVRectProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>
#include <RuntimeSystem_v2/QVStringProperty.h>

class XRRuntimeScreen : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;

    std::shared_ptr<QVIntegerProperty> displayID() const { return displayID_.get(); }
    std::shared_ptr<QVStringProperty> localizedName() const { return localizedName_.get(); }
    std::shared_ptr<QVRectProperty> frame() const { return frame_.get(); }
    // −1 marks the display device's virtual screen.
    std::shared_ptr<QVIntegerProperty> vendor() const { return vendor_.get(); }
    std::shared_ptr<QVBooleanProperty> isMirrored() const { return isMirrored_.get(); }

    bool isNexelScreen() const;
    // Same display number, name and vendor; frame and mirroring are not compared.
    bool isEqualToScreenProperty(const XRRuntimeScreen& other) const;

protected:
    void childrenDidSetUp() override;

private:
    QVRuntimeChild<QVIntegerProperty> displayID_{this, "displayID", QVRuntimePropertyTruthServer,
                                                 QVRuntimePropertyStoragePersistent, int64_t(0)};
    QVRuntimeChild<QVStringProperty> localizedName_{this, "localizedName", QVRuntimePropertyTruthServer,
                                                    QVRuntimePropertyStoragePersistent, std::optional<std::string>()};
    QVRuntimeChild<QVRectProperty> frame_{this, "frame", QVRuntimePropertyTruthServer,
                                          QVRuntimePropertyStoragePersistent, Platform::Rect{}};
    QVRuntimeChild<QVIntegerProperty> vendor_{this, "vendor", QVRuntimePropertyTruthServer,
                                              QVRuntimePropertyStoragePersistent, int64_t(0)};
    QVRuntimeChild<QVBooleanProperty> isMirrored_{this, "isMirrored", QVRuntimePropertyTruthServer,
                                                  QVRuntimePropertyStoragePersistent, false};
};
