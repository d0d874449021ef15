#include "XRRuntimeApp.h"

#include "../XRAssertChildren.h"

const char XRRuntimeAppGenericIdentifier[] = "XRRuntimeApp-GenericIdentifier";

std::string XRRuntimeApp::appID() const {
    if (auto identifier = bundleIdentifier()->value()) return *identifier;
    if (auto appPath = path()->value()) {
        // The last path component, trailing slashes ignored ("/Applications/Tool.app/" → "Tool.app").
        std::string_view p = *appPath;
        while (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
        const size_t slash = p.rfind('/');
        return std::string(slash == std::string_view::npos || p.size() == 1 ? p : p.substr(slash + 1));
    }
    return XRRuntimeAppGenericIdentifier;
}

void XRRuntimeApp::childrenDidSetUp() {
    XRAssertChildrenNotNil(*this, localizedName_, path_, pid_, bundleVersion_, bundleIdentifier_);
}
