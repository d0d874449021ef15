#include "NSScreen+Extra.h"

#include <CorvexFoundation/QVGeometry.h>
#include <CorvexFoundation/QVLog.h>
#include <Platform/Device/JXConstants.h>
#include <Platform/Display/Screen.h>

#include <unistd.h>

using Platform::Point;
using Platform::Rect;
using Platform::Screen;

bool QVEventIsFromOwnProcess(const Platform::SyntheticEvent& event) {
    return event.integerValueField(Platform::SyntheticEventSourceUnixProcessID) == static_cast<int64_t>(getpid());
}

Rect QVMainScreenFrame() {
    const auto screens = Screen::screens();
    return screens.empty() ? Rect{} : screens.front()->frame();
}

Point QVFlipPointCocoaToQuartz(Point point) {
    return {point.x, QVMainScreenFrame().size.height - point.y};
}

Rect QVFlipRectCocoaToQuartz(Rect rect) {
    const double H = QVMainScreenFrame().size.height;
    return Platform::makeRect(rect.origin.x, H - rect.origin.y - rect.size.height, rect.size.width, rect.size.height);
}

Rect QVFlipRectQuartzToCocoa(Rect rect) {
    return QVFlipRectCocoaToQuartz(rect);
}

bool QVPointInRectInclusive(Point point, Rect rect) {
    return point.x >= rect.origin.x && point.x <= rect.origin.x + rect.size.width && point.y >= rect.origin.y &&
           point.y <= rect.origin.y + rect.size.height;
}

std::shared_ptr<Screen> screenAtPoint(Point point) {
    const auto screens = Screen::screens();
    if (screens.empty()) return nullptr;
    for (const auto& screen : screens) {
        if (QVPointInRectInclusive(point, screen->frame())) return screen;
    }
    QVLogError("Cannot find screen at point: %@ - default to main", QVStringFromPoint(point));
    return screens.front();
}

namespace {

bool hasDeviceSize(const std::shared_ptr<Screen>& screen) {
    const auto size = screen->deviceDescription().deviceSize;
    return size && *size != Platform::Size{};
}

}  // namespace

std::shared_ptr<Screen> screenWithIdentifier(const std::optional<std::string>& wanted) {
    if (!wanted) return nullptr;
    for (const auto& screen : Screen::screens()) {
        if (identifier(screen) == wanted && isValid(screen)) return screen;
    }
    return nullptr;
}

std::shared_ptr<Screen> screenWithDisplayID(uint32_t wanted) {
    for (const auto& screen : Screen::screens()) {
        if (displayID(screen) == wanted && hasDeviceSize(screen)) return screen;
    }
    return nullptr;
}

bool isValid(const std::shared_ptr<Screen>& screen) {
    if (!screen) return false;
    const long number = screenNumber(screen);
    QVLogInfo("Looking for : %d", number);
    bool attached = false;
    for (const auto& other : Screen::screens()) {
        const long otherNumber = screenNumber(other);
        QVLogInfo("[aScreen screenNumber] : %d", otherNumber);
        if (otherNumber == number) {
            attached = true;
            break;
        }
    }
    if (!attached) return false;
    const auto size = screen->deviceDescription().deviceSize;
    if (!size) {
        QVLogError("failed to get NSDeviceSize from %@", QVScreenDescription(screen));
        return false;
    }
    return *size != Platform::Size{};
}

bool isNexel(const std::shared_ptr<Screen>& screen) {
    return screen && screen->vendorNumber() == JXDisplayCorvexCoVendorID;
}

std::optional<std::string> identifier(const std::shared_ptr<Screen>& screen) {
    if (!screen) return std::nullopt;
    const auto number = screen->deviceDescription().screenNumber;
    if (!number) return std::nullopt;
    return std::to_string(*number);
}

std::optional<std::string> displayIDString(const std::shared_ptr<Screen>& screen) {
    return identifier(screen);
}

long screenNumber(const std::shared_ptr<Screen>& screen) {
    return static_cast<long>(displayID(screen));
}

uint32_t displayID(const std::shared_ptr<Screen>& screen) {
    if (!screen) return 0;
    return screen->deviceDescription().screenNumber.value_or(0);
}

std::string QVScreenDescription(const std::shared_ptr<Screen>& screen) {
    if (!screen) return "(null)";
    return QVStringWithFormat("<Screen %u \"%@\" %@>", displayID(screen), screen->name(), QVStringFromRect(screen->frame()));
}
