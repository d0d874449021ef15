#include "XRScreenSystem.h"

#include "../XRAssertChildren.h"

std::vector<std::shared_ptr<XRRuntimeScreen>> XRScreenSystem::screens() const {
    std::vector<std::shared_ptr<XRRuntimeScreen>> out;
    if (const auto all = allScreens()->value()) {
        out.reserve(all->size());
        for (const auto& object : *all) out.push_back(std::dynamic_pointer_cast<XRRuntimeScreen>(object));
    }
    return out;
}

std::shared_ptr<XRRuntimeScreen> XRScreenSystem::selectedScreen() const {
    const int64_t index = selectedScreenIndex()->value();
    const auto all = screens();
    if (index < 0 || uint64_t(index) >= all.size()) return nullptr;
    return all[size_t(index)];
}

std::shared_ptr<XRRuntimeScreen> XRScreenSystem::nexelScreen() const {
    for (const auto& screen : screens())
        if (screen && screen->isNexelScreen()) return screen;
    return nullptr;
}

XRNexelScreenArrangement XRScreenSystem::nexelScreenArrangement() const {
    const auto device = nexelScreen();
    if (!device) {
        QVLogInfo("No Nexel Screen. Can't determine Arrangement");
        return XRNexelScreenArrangementNone;
    }
    const Platform::Rect deviceFrame = device->frame()->value();
    const double deviceMinX = deviceFrame.origin.x;
    const double deviceMaxX = deviceFrame.origin.x + deviceFrame.size.width;
    bool left = true;
    bool right = true;
    for (const auto& screen : screens()) {
        if (!screen || screen->isNexelScreen()) continue;
        const Platform::Rect frame = screen->frame()->value();
        const double minX = frame.origin.x;
        const double maxX = frame.origin.x + frame.size.width;
        // Strict comparisons: a screen that only touches an edge clears nothing, nor does NaN.
        if (deviceMaxX > minX) left = false;
        if (maxX > deviceMinX) right = false;
    }
    if (left) return XRNexelScreenArrangementLeft;
    if (right) return XRNexelScreenArrangementRight;
    return XRNexelScreenArrangementCustom;
}

void XRScreenSystem::childrenDidSetUp() {
    XRAssertChildrenNotNil(*this, allScreens_, selectedScreenIndex_);
    // A screen is its display, by name: a reordered or shortened list keeps each element on its
    // display instead of rewriting the one at the same place.
    if (const auto all = allScreens())
        all->setElementIdentifierForEntry([](const Platform::Plist::Value& entry) -> std::optional<std::string> {
            const auto* name = entry.find("localizedName");
            if (!name || !name->string() || name->string()->empty()) return std::nullopt;
            return *name->string();
        });
}
