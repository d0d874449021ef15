#include "XRRuntimeAppProfile.h"

#include "../XRAssertChildren.h"
#include "../XRResources.h"

#include <CorvexFoundation/QVAppIdentity.h>

const QVPlistValue& XRRuntimeAppProfile::defaultProfilePlist() {
    static const QVPlistValue& profile = *new QVPlistValue([]() -> QVPlistValue {
        const char* resource = QuillonOstra()   ? "XRAppProfile.default.Ostra"
                               : QuillonVireo() ? "XRAppProfile.default.Vireo"
                                                : nullptr;
        if (!resource) {
            QVLogAssertText(false, "NO", "No default app profile provided for target %@", QVIdentityAppName());
            return std::nullopt;
        }
        return XRReadResourcePlist(resource, Platform::Plist::Type::Dictionary);
    }());
    return profile;
}

void XRRuntimeAppProfile::childrenDidSetUp() {
    XRAssertChildrenNotNil(*this, sidebarShortcuts_, twoFingerTapShortcut_, threeFingerTapShortcut_);
    if (const auto& defaults = defaultProfilePlist()) overrideObjectDefaultPlistValues(defaults);
}
