#pragma once
// The tablet's sidebar and tap shortcuts for one application. Every profile starts from the
// edition's default profile (the resource "XRAppProfile.default.Ostra.plist" or
// "XRAppProfile.default.Vireo.plist" of the main bundle), read once per process and reused for
// every profile object. Thread-safe as any runtime system.
#include <RuntimeSystem_v2/QVArrayProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>
#include <RuntimeSystem_v2/XRRuntimeShortcut.h>

class XRRuntimeAppProfile : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;

    // Array of XRRuntimeShortcut.
    std::shared_ptr<QVArrayProperty> sidebarShortcuts() const { return sidebarShortcuts_.get(); }
    std::shared_ptr<XRRuntimeShortcut> twoFingerTapShortcut() const { return twoFingerTapShortcut_.get(); }
    std::shared_ptr<XRRuntimeShortcut> threeFingerTapShortcut() const { return threeFingerTapShortcut_.get(); }

    // The edition's default profile dictionary; none for an edition without one (logged once) or
    // when the resource is missing or unreadable.
    static const QVPlistValue& defaultProfilePlist();

protected:
    void childrenDidSetUp() override;

private:
    QVRuntimeChild<QVArrayProperty> sidebarShortcuts_{this, "sidebarShortcuts", [](const std::string& identifier) {
        return QVArrayProperty::initWithIdentifierTruthStorageArrayObjectClass(
            identifier, QVRuntimePropertyTruthClient, QVRuntimePropertyStoragePersistent,
            QVRuntimeSystem::systemClass<XRRuntimeShortcut>());
    }};
    QVRuntimeChild<XRRuntimeShortcut> twoFingerTapShortcut_{this, "twoFingerTapShortcut"};
    QVRuntimeChild<XRRuntimeShortcut> threeFingerTapShortcut_{this, "threeFingerTapShortcut"};
};
