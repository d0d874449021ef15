#include "JXSystemDisplayManager.h"

#include "JXDeviceCore.h"
#include "JXDisplay.h"

#include <CorvexFoundation/QVGeometry.h>
#include <CorvexFoundation/QVLog.h>
#include <Platform/Display/Screen.h>

std::string JXSystemDisplay::description() const {
    return "<JXSystemDisplay " + name_ + " " + std::to_string(identifier_.integer()) + " " + QVStringFromRect(bounds_) +
           (isMirroring_ ? " mirroring>" : ">");
}

void JXDisplayChangeBatch::mirrorDisplaysWithPrimary(const std::vector<JXDisplayIdentifier>& displays,
                                                     std::optional<JXDisplayIdentifier> primary) {
    Mirror mirror;
    for (const auto& d : displays) mirror.displays.push_back(d.integer());
    if (primary) mirror.primary = primary->integer();
    mirrors_.push_back(std::move(mirror));
}

JXSystemDisplayManager& JXSystemDisplayManager::sharedInstance() {
    static JXSystemDisplayManager* manager = new JXSystemDisplayManager();
    return *manager;
}

std::vector<std::shared_ptr<JXSystemDisplay>> JXSystemDisplayManager::availableDisplays() const {
    const auto screens = Platform::Screen::screens();
    std::vector<std::shared_ptr<JXSystemDisplay>> result;
    if (screens.empty()) return result;
    const double firstHeight = screens.front()->frame().size.height;
    for (const auto& screen : screens) {
        const Platform::Rect frame = screen->frame();
        // Cocoa (y up from the first screen's bottom) to global display coordinates (y down).
        const Platform::Rect bounds =
            Platform::makeRect(frame.origin.x, firstHeight - frame.origin.y - frame.size.height, frame.size.width,
                               frame.size.height);
        bool mirroring = false;
        for (const auto& other : screens)
            mirroring = mirroring || (other != screen && other->rootPixelRect() == screen->rootPixelRect());
        result.push_back(std::make_shared<JXSystemDisplay>(screen->name(), bounds,
                                                           JXDisplayIdentifier(screen->displayNumber()),
                                                           screen->vendorNumber(), mirroring));
    }
    return result;
}

std::shared_ptr<JXSystemDisplay> JXSystemDisplayManager::nexelDisplay() const {
    for (auto& display : availableDisplays())
        if (display->identifier().integer() == JXDisplay::deviceDisplayID()) return display;
    return nullptr;
}

void JXSystemDisplayManager::batchChanges(const std::function<void(JXDisplayChangeBatch&)>& block) {
    JXDisplayChangeBatch batch;
    if (block) block(batch);
    if (batch.mirrors_.empty()) return;
    const JXResult result = JXDeviceCore::shared().performAndWait([&](JXStateStore& store) {
        JXResult last = JXResult::success();
        for (const auto& mirror : batch.mirrors_) {
            last = JXDeviceCore::mirror(store, mirror.displays, mirror.primary);
            if (!last.isSuccess()) break;
        }
        return last;
    });
    if (!result.isSuccess()) QVLogError("Display changes failed: %@", result);
}
