#pragma once
// The global runtime tree "G": the settings and live state that the Mac shares with the tablet,
// one tree per process (globalSystem), built on first use from any thread and never released.
// Every setting is a path from the root, such as global.video.useColorSync:
//
//     XRGlobal::globalSystem()->video()->useColorSync()->value();
//
// Edition-dependent defaults and children are decided once, when the tree is built. Values may be
// set on any thread; observers are told on the main run loop (QVRuntimeObject).
#include <RuntimeSystem_v2/QVRuntimeSystem.h>
#include <RuntimeSystem_v2/XRBatterySystem.h>
#include <RuntimeSystem_v2/XRConnectivitySystem.h>
#include <RuntimeSystem_v2/XRDrawingSystem.h>
#include <RuntimeSystem_v2/XRGestureSystem.h>
#include <RuntimeSystem_v2/XRKeyboardSystem.h>
#include <RuntimeSystem_v2/XRNexelSystem.h>
#include <RuntimeSystem_v2/XRScreenSystem.h>
#include <RuntimeSystem_v2/XRUserSystem.h>
#include <RuntimeSystem_v2/XRVideoSystem.h>
#include <RuntimeSystem_v2/XRWicketSystem.h>
#include <RuntimeSystem_v2/XRWorkspaceSystem.h>

class XRGlobal : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;

    // The process-wide root, identifier "G".
    static std::shared_ptr<XRGlobal> globalSystem();

    std::shared_ptr<XRBatterySystem> battery() const { return battery_.get(); }
    std::shared_ptr<XRConnectivitySystem> connectivity() const { return connectivity_.get(); }
    std::shared_ptr<XRDrawingSystem> drawing() const { return drawing_.get(); }
    std::shared_ptr<XRGestureSystem> gesture() const { return gesture_.get(); }
    std::shared_ptr<XRKeyboardSystem> keyboard() const { return keyboard_.get(); }
    std::shared_ptr<XRNexelSystem> nexel() const { return nexel_.get(); }
    std::shared_ptr<XRScreenSystem> screen() const { return screen_.get(); }
    std::shared_ptr<XRWicketSystem> wicket() const { return wicket_.get(); }
    std::shared_ptr<XRUserSystem> user() const { return user_.get(); }
    std::shared_ptr<XRVideoSystem> video() const { return video_.get(); }
    std::shared_ptr<XRWorkspaceSystem> workspace() const { return workspace_.get(); }

protected:
    void childrenDidSetUp() override;

private:
    QVRuntimeChild<XRBatterySystem> battery_{this, "battery"};
    QVRuntimeChild<XRConnectivitySystem> connectivity_{this, "connectivity"};
    QVRuntimeChild<XRDrawingSystem> drawing_{this, "drawing"};
    QVRuntimeChild<XRGestureSystem> gesture_{this, "gesture"};
    QVRuntimeChild<XRKeyboardSystem> keyboard_{this, "keyboard"};
    QVRuntimeChild<XRNexelSystem> nexel_{this, "nexel"};
    QVRuntimeChild<XRScreenSystem> screen_{this, "screen"};
    QVRuntimeChild<XRWicketSystem> wicket_{this, "wicket"};
    QVRuntimeChild<XRUserSystem> user_{this, "user"};
    QVRuntimeChild<XRVideoSystem> video_{this, "video"};
    QVRuntimeChild<XRWorkspaceSystem> workspace_{this, "workspace"};
};
