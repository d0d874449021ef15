#pragma once
// global.screen: the Mac's screens (replaced as a whole by the screen arrangement manager) and the
// one being streamed, with the computed selected screen, display-device screen and its place
// among the others. Thread-safe as any runtime system.
#include <RuntimeSystem_v2/QVArrayProperty.h>
#include <RuntimeSystem_v2/QVIntegerProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>
#include <RuntimeSystem_v2/XRNotFound.h>
#include <RuntimeSystem_v2/XRRuntimeScreen.h>

enum XRNexelScreenArrangement : uint64_t {
    XRNexelScreenArrangementNone = 0,  // no display-device screen
    XRNexelScreenArrangementLeft = 1,
    XRNexelScreenArrangementRight = 2,
    XRNexelScreenArrangementCustom = 3,
};

class XRScreenSystem : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;

    // Array of XRRuntimeScreen.
    std::shared_ptr<QVArrayProperty> allScreens() const { return allScreens_.get(); }
    // Index in allScreens of the streamed screen; XRNotFound for none.
    std::shared_ptr<QVIntegerProperty> selectedScreenIndex() const { return selectedScreenIndex_.get(); }

    // The screen at selectedScreenIndex; null for XRNotFound, a negative or a too large index.
    std::shared_ptr<XRRuntimeScreen> selectedScreen() const;
    // The first screen whose vendor is −1.
    std::shared_ptr<XRRuntimeScreen> nexelScreen() const;
    // Left when no other screen reaches into the device screen's right side (x grows to the
    // right), Right when none reaches into its left side, Custom otherwise; None (with an Info
    // line) without a device screen.
    XRNexelScreenArrangement nexelScreenArrangement() const;

protected:
    void childrenDidSetUp() override;

private:
    std::vector<std::shared_ptr<XRRuntimeScreen>> screens() const;

    QVRuntimeChild<QVArrayProperty> allScreens_{this, "allScreens", [](const std::string& identifier) {
        return QVArrayProperty::initWithIdentifierTruthStorageArrayObjectClass(
            identifier, QVRuntimePropertyTruthServer, QVRuntimePropertyStorageTransient,
            QVRuntimeSystem::systemClass<XRRuntimeScreen>());
    }};
    QVRuntimeChild<QVIntegerProperty> selectedScreenIndex_{this, "selectedScreenIndex", QVRuntimePropertyTruthServer,
                                                           QVRuntimePropertyStorageTransient, XRNotFound};
};
