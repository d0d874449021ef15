#pragma once
// global.workspace: the tablet workspace's settings, the frontmost Mac application, and, by
// edition, the app profiles (classic and top tablet editions) and the Dock mirror (top edition).
// The edition decides once, when the tree is built; an absent child's getter returns null.
// Thread-safe as any runtime system.
#include <RuntimeSystem_v2/QVBooleanProperty.h>
#include <RuntimeSystem_v2/QVIntegerProperty.h>
#include <RuntimeSystem_v2/QVPointProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>
#include <RuntimeSystem_v2/XRAppProfileSystem.h>
#include <RuntimeSystem_v2/XRDockMacSystem.h>
#include <RuntimeSystem_v2/XRRuntimeApp.h>

#include <CorvexFoundation/QVAppIdentity.h>

#include <optional>

class XRWorkspaceSystem : public QVRuntimeSystem {
public:
    XRWorkspaceSystem(Construct construct, std::string identifier);

    std::shared_ptr<QVBooleanProperty> visible() const { return visible_.get(); }
    std::shared_ptr<QVBooleanProperty> moveZoomModeEnabled() const { return moveZoomModeEnabled_.get(); }
    std::shared_ptr<QVBooleanProperty> nexelSettingsEnabled() const { return nexelSettingsEnabled_.get(); }
    std::shared_ptr<QVPointProperty> ringCenterPoint() const { return ringCenterPoint_.get(); }
    std::shared_ptr<QVBooleanProperty> sidebarHidden() const { return sidebarHidden_.get(); }
    std::shared_ptr<QVBooleanProperty> optionsKeysHidden() const { return optionsKeysHidden_.get(); }
    std::shared_ptr<QVBooleanProperty> useTranslucentSidebar() const { return useTranslucentSidebar_.get(); }
    std::shared_ptr<QVIntegerProperty> sidebarPosition() const { return sidebarPosition_.get(); }
    std::shared_ptr<QVIntegerProperty> optionsKeysPosition() const { return optionsKeysPosition_.get(); }
    std::shared_ptr<QVIntegerProperty> sidebarAccessMode() const { return sidebarAccessMode_.get(); }
    std::shared_ptr<QVBooleanProperty> workspacePaneSelected() const { return workspacePaneSelected_.get(); }
    std::shared_ptr<XRRuntimeApp> frontmostApp() const { return frontmostApp_.get(); }
    // Null outside the classic and top tablet editions.
    std::shared_ptr<XRAppProfileSystem> appProfileRepository() const;
    // Null outside the top tablet edition.
    std::shared_ptr<XRDockMacSystem> dockMac() const;

protected:
    void childrenDidSetUp() override;

private:
    static constexpr auto kClient = QVRuntimePropertyTruthClient;
    static constexpr auto kPrivate = QVRuntimePropertyTruthPrivate;
    static constexpr auto kPersistent = QVRuntimePropertyStoragePersistent;
    static constexpr auto kTransient = QVRuntimePropertyStorageTransient;
    QVRuntimeChild<QVBooleanProperty> visible_{this, "visible", kClient, kTransient, false};
    QVRuntimeChild<QVBooleanProperty> moveZoomModeEnabled_{this, "moveZoomModeEnabled", kPrivate, kTransient, false};
    QVRuntimeChild<QVBooleanProperty> nexelSettingsEnabled_{this, "nexelSettingsEnabled", kClient, kPersistent, NexelView()};
    QVRuntimeChild<QVPointProperty> ringCenterPoint_{this, "ringCenterPoint", kClient, kPersistent,
                                                     Platform::Point{-100, -100}};
    QVRuntimeChild<QVBooleanProperty> sidebarHidden_{this, "sidebarHidden", kClient, kPersistent, true};
    QVRuntimeChild<QVBooleanProperty> optionsKeysHidden_{this, "optionsKeysHidden", kClient, kPersistent, true};
    QVRuntimeChild<QVBooleanProperty> useTranslucentSidebar_{this, "useTranslucentSidebar", kClient, kPersistent, true};
    QVRuntimeChild<QVIntegerProperty> sidebarPosition_{this, "sidebarPosition", kClient, kPersistent, int64_t(16)};
    QVRuntimeChild<QVIntegerProperty> optionsKeysPosition_{this, "optionsKeysPosition", kClient, kPersistent, int64_t(24)};
    QVRuntimeChild<QVIntegerProperty> sidebarAccessMode_{this, "sidebarAccessMode", kClient, kPersistent,
                                                         int64_t(NexelView() ? 2 : 1)};
    QVRuntimeChild<QVBooleanProperty> workspacePaneSelected_{this, "workspacePaneSelected", kClient, kTransient, false};
    QVRuntimeChild<XRRuntimeApp> frontmostApp_{this, "frontmostApp"};
    // Declared in the constructor when the edition has them, so the tree has no key for them
    // otherwise.
    std::optional<QVRuntimeChild<XRAppProfileSystem>> appProfileRepository_;
    std::optional<QVRuntimeChild<XRDockMacSystem>> dockMac_;
};
