#include "XRKeyboardSystem.h"

#include "../XRAssertChildren.h"
#include "../XRResources.h"

std::shared_ptr<XRRuntimeKeymap> XRKeyboardSystem::makeKeymap(const std::string& identifier) {
    auto keymap = QVRuntimeSystem::initWithIdentifier<XRRuntimeKeymap>(identifier);
    static constexpr std::string_view kResource = "keymap.default";
    if (auto defaults = XRReadResourcePlist(kResource, Platform::Plist::Type::Dictionary))
        keymap->overrideObjectDefaultPlistValues(defaults);
    else
        QVLogError("Cannot find default keymap list %@.plist", kResource);
    return keymap;
}

void XRKeyboardSystem::childrenDidSetUp() {
    XRAssertChildrenNotNil(*this, layout_, keymap_, keyRepeatDelay_, keyRepeatInterval_, displayFunctionKeys_,
                           capsLockActive_);
}
