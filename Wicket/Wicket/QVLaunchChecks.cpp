#include "QVLaunchChecks.h"

#include <CorvexFoundation/QVGeometry.h>
#include <CorvexFoundation/QVLog.h>
#include <RuntimeSystem_v2/XRWicketSystem.h>
#include <ScreenManagerUI/NSScreen+Extra.h>
#include <ScreenManagerUI/QVScreenSelection.h>

#include <cmath>

bool QVUseFirstConnectionFlow(const std::function<bool()>& hasFirstConnectionDate,
                              const std::function<bool()>& applicationCanPostEvents,
                              const std::function<bool()>& applicationGuessCanAccessScreen) {
    for (const auto* check : {&hasFirstConnectionDate, &applicationCanPostEvents, &applicationGuessCanAccessScreen}) {
        if (!*check || !(*check)()) return true;
    }
    return false;
}

bool QVSavedSelectionSizesAreRestorable(Platform::Rect frame, Platform::Size clientSize) {
    const auto usable = [](double side, double maximum) {
        return std::isfinite(side) && side > QVSavedSelectionMinimumSide && side <= maximum;
    };
    constexpr double kAny = HUGE_VAL;
    return std::isfinite(frame.origin.x) && std::isfinite(frame.origin.y) && usable(frame.size.width, kAny) &&
           usable(frame.size.height, kAny) && usable(clientSize.width, QVSavedSelectionMaximumClientSide) &&
           usable(clientSize.height, QVSavedSelectionMaximumClientSide);
}

std::shared_ptr<QVScreenSelection> QVSavedScreenSelection(const XRWicketSystem& wicket) {
    const std::optional<std::string> identifier = wicket.screenIdentifier()->value();
    const Platform::Rect frame = wicket.selectedFrame()->value();
    const Platform::Size clientSize = wicket.clientSize()->value();
    QVComponentLog("UI", "screenIdentifier: %@", identifier ? *identifier : std::string("(null)"));
    QVComponentLog("UI", "selectedFrame: %@", QVStringFromRect(frame));
    if (!identifier) return nullptr;
    auto screen = screenWithIdentifier(identifier);
    if (!screen || !isValid(screen) || !QVSavedSelectionSizesAreRestorable(frame, clientSize)) return nullptr;
    auto selection = std::make_shared<QVScreenSelection>();
    selection->setScreen(std::move(screen));
    selection->setFrame(frame);
    selection->setClientSize(clientSize);
    return selection;
}
