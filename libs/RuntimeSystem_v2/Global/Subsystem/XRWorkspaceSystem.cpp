#include "XRWorkspaceSystem.h"

#include "../XRAssertChildren.h"

XRWorkspaceSystem::XRWorkspaceSystem(Construct construct, std::string identifier)
    : QVRuntimeSystem(construct, std::move(identifier)) {
    if (QuillonOstra() || QuillonVireo()) appProfileRepository_.emplace(this, "appProfileRepository");
    if (QuillonVireo()) dockMac_.emplace(this, "dockMac");
}

std::shared_ptr<XRAppProfileSystem> XRWorkspaceSystem::appProfileRepository() const {
    return appProfileRepository_ ? appProfileRepository_->get() : nullptr;
}

std::shared_ptr<XRDockMacSystem> XRWorkspaceSystem::dockMac() const {
    return dockMac_ ? dockMac_->get() : nullptr;
}

void XRWorkspaceSystem::childrenDidSetUp() {
    XRAssertChildrenNotNil(*this, visible_, moveZoomModeEnabled_, nexelSettingsEnabled_, ringCenterPoint_,
                           sidebarHidden_, optionsKeysHidden_, useTranslucentSidebar_, sidebarPosition_,
                           optionsKeysPosition_, sidebarAccessMode_, workspacePaneSelected_, frontmostApp_);
    if (appProfileRepository_) XRAssertChildrenNotNil(*this, *appProfileRepository_);
    if (dockMac_) XRAssertChildrenNotNil(*this, *dockMac_);
}
