#include "QVPenUnit.h"

#include <Event/QVMacEventCenter.h>

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/UserDefaults.h>
#include <RuntimeSystem_v2/QVFrontmostApp.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <ScreenManagerUI/QVScreenManager.h>

#include <sqlite3.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

using Platform::SyntheticEvent;
using Platform::SyntheticEventType;
namespace F = Platform;

namespace {

// Every drag a tick may render stays queued at most this long.
constexpr double kQueueSeconds = 0.1;
constexpr std::size_t kMinimumQueue = 4;
// A peer sending only downs and ups cannot grow the queue past this: the oldest renders early.
constexpr std::size_t kHardQueueLimit = 1024;
// The fastest clock a user default may ask for.
constexpr int64_t kMaximumClockRate = 1000;

bool isDrag(uint8_t type) {
    return type == QVEventPenDraggedType || type == QVEventEraserDraggedType;
}

bool finite(const QVEventStruct& e) {
    return std::isfinite(e.payload.point.x) && std::isfinite(e.payload.point.y) && std::isfinite(e.info.pen.pressure) &&
           std::isfinite(e.info.pen.tilt.x) && std::isfinite(e.info.pen.tilt.y);
}

void setDevice(SyntheticEvent& event) {
    event.setIntegerValueField(F::SyntheticEventTabletProximityEventVendorID, QVPenUnit::kVendorID);
    event.setIntegerValueField(F::SyntheticEventTabletProximityEventTabletID, QVPenUnit::kTabletID);
    event.setIntegerValueField(F::SyntheticEventTabletProximityEventSystemTabletID, QVPenUnit::kSystemTabletID);
    event.setIntegerValueField(F::SyntheticEventTabletProximityEventVendorPointerSerialNumber,
                               QVPenUnit::kVendorPointerSerialNumber);
    event.setIntegerValueField(F::SyntheticEventTabletProximityEventVendorUniqueID, QVPenUnit::kVendorUniqueID);
    event.setIntegerValueField(F::SyntheticEventSourceStateID, QVPenUnit::kEventSourceStateID);
}

uint64_t leadingNumber(std::string_view part) {
    uint64_t value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') break;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

bool QVIsGreaterThanOrEqualToMajorVersionMinorVersionPatchVersion(std::string_view version, uint64_t major,
                                                                   uint64_t minor, uint64_t patch) {
    uint64_t parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const auto dot = version.find('.');
        parts[i] = leadingNumber(version.substr(0, dot));
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    if (parts[0] != major) return parts[0] > major;
    if (parts[1] != minor) return parts[1] > minor;
    return parts[2] >= patch;
}

QVPenUnit::QVPenUnit() : clipStudioConfigPath_(defaultClipStudioConfigPath()) {}

QVPenUnit::~QVPenUnit() {
    if (clock_) clock_->invalidate();
}

std::filesystem::path QVPenUnit::defaultClipStudioConfigPath() {
    std::filesystem::path home;
    if (const char* env = std::getenv("HOME"); env && env[0] == '/') {
        home = env;
    } else if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) {
        home = entry->pw_dir;
    }
    if (home.empty()) return {};
    return home / "Library/CELSYS/CLIPStudioPaintVer1_5_0/Preference/Config.sqlite";
}

bool QVPenUnit::clipStudioReducesEvents(const std::filesystem::path& database) {
    if (database.empty()) return false;
    std::error_code error;
    // Opening read-only never creates the file; a folder or a missing file gives NO.
    if (!std::filesystem::is_regular_file(database, error)) return false;
    sqlite3* db = nullptr;
    bool reduces = false;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 100);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "select TabletReduceEventELevel from Tablet;", -1, &statement, nullptr) ==
            SQLITE_OK) {
            int rows = 0;
            bool three = false;
            int step = SQLITE_ROW;
            while (rows < 2 && (step = sqlite3_step(statement)) == SQLITE_ROW) {
                ++rows;
                const unsigned char* text = sqlite3_column_text(statement, 0);
                // The value as the command-line tool prints it, without surrounding white space.
                std::string_view value = text ? reinterpret_cast<const char*>(text) : "";
                const auto first = value.find_first_not_of(" \t\r\n");
                value = first == std::string_view::npos ? std::string_view() : value.substr(first);
                value = value.substr(0, value.find_last_not_of(" \t\r\n") + 1);
                three = value == "3";
            }
            reduces = rows == 1 && three && (step == SQLITE_DONE || step == SQLITE_ROW);
            // A second row makes the value ambiguous.
            if (rows != 1) reduces = false;
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return reduces;
}

QVPenUnit::FrontmostApp QVPenUnit::frontmostApp() const {
    if (frontmostApp_) return frontmostApp_();
    const auto app = QVFrontmostApp::sharedFrontmostApp();
    if (!app) return {};
    return {app->isPhotoshop(), app->isClipStudio(), app->bundleVersion()};
}

bool QVPenUnit::shouldDisableClockForClipStudio() {
    const FrontmostApp app = frontmostApp();
    if (!app.isClipStudio) return false;
    const std::string version = app.bundleVersion.value_or("");
    if (!QVIsGreaterThanOrEqualToMajorVersionMinorVersionPatchVersion(version, 1, 6, 7)) {
        QVLogInfo("Clip Studio version %@ does not have 'Raw Input' setting available", version);
        return false;
    }
    return clipStudioReducesEvents(clipStudioConfigPath_);
}

std::size_t QVPenUnit::bufferCapacity() const {
    const double ticks = static_cast<double>(clockRate_) * kQueueSeconds;
    return std::max(kMinimumQueue, static_cast<std::size_t>(std::clamp(ticks, 0.0, double(kHardQueueLimit))));
}

void QVPenUnit::setClockRate(int64_t rate) {
    if (clock_) {
        clock_->invalidate();
        clock_ = nullptr;
    }
    // Rendered rather than dropped: a dropped up would leave the button down.
    while (!bufferedEvents_.empty()) clockTick();

    if (rate > 0 && shouldDisableClockForClipStudio()) {
        rate = 0;
        QVLogInfo("Pen rate control disabled due to Clip Studio settings");
    }
    auto& defaults = Platform::UserDefaults::standard();
    if (rate > 0 && defaults.boolForKey("DisablePenRateControl")) {
        rate = 0;
        QVLogInfo("Pen rate control disabled from user defaults");
    }
    clockRate_ = rate;
    if (clockRate_ < 1) return;
    const int64_t override = defaults.integerForKey("PenClockRateOverride");
    if (override > 0 && override != clockRate_) {
        QVLogInfo("Overriding pen clock rate from user defaults: %@", override);
        clockRate_ = std::min(override, kMaximumClockRate);
    }
    QVLogInfo("Starting pen event rendering clock at %@ Hz", clockRate_);
    std::weak_ptr<bool> alive = alive_;
    clock_ = Platform::RunLoop::main().scheduleTimer(
        Platform::secondsDuration(1.0 / static_cast<double>(clockRate_)), true, [this, alive](Platform::Timer&) {
            if (alive.lock()) clockTick();
        });
}

void QVPenUnit::clockTick() {
    if (bufferedEvents_.empty()) return;
    const QVEventStruct event = bufferedEvents_.front();
    bufferedEvents_.pop_front();
    renderRecord(event);
}

void QVPenUnit::enqueue(const QVEventStruct& event) {
    if (bufferedEvents_.size() >= bufferCapacity()) {
        // The oldest drag that another drag follows only adds a point in between.
        for (std::size_t i = 0; i < bufferedEvents_.size(); ++i) {
            const bool followedByDrag = i + 1 < bufferedEvents_.size() ? isDrag(bufferedEvents_[i + 1].header.type)
                                                                       : isDrag(event.header.type);
            if (isDrag(bufferedEvents_[i].header.type) && followedByDrag) {
                bufferedEvents_.erase(bufferedEvents_.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
    }
    if (bufferedEvents_.size() >= kHardQueueLimit) {
        // Downs and ups only: the oldest is rendered ahead of the clock rather than dropped, so
        // no stroke is left open.
        log_.logError("The pen queue is full: rendering %@ ahead of the clock",
                      QVEventDescription(&bufferedEvents_.front()));
        clockTick();
    }
    bufferedEvents_.push_back(event);
}

void QVPenUnit::renderEvent(const QVEventStruct* event) {
    if (!event) return;
    if (clock_) {
        enqueue(*event);
        return;
    }
    renderRecord(*event);
}

void QVPenUnit::renderRecord(const QVEventStruct& event) {
    QVWicketEventRenderUnit::renderEvent(&event);
    const auto selection = screenSelection();
    if (!selection) return;
    if (!finite(event)) {
        log_.logError("Failed to render: %@", QVEventDescription(&event));
        return;
    }
    const F::Point location = selection->displayEventPointFromNormalizedPoint(
        {static_cast<double>(event.payload.point.x), static_cast<double>(event.payload.point.y)});
    const int64_t clickCount = event.info.pen.clickCount == 2 ? 2 : 1;
    const double pressure = std::clamp(static_cast<double>(event.info.pen.pressure), 0.0, 1.0);
    const F::Point tilt{std::clamp(static_cast<double>(event.info.pen.tilt.x), -1.0, 1.0),
                        std::clamp(static_cast<double>(event.info.pen.tilt.y), -1.0, 1.0)};
    switch (event.header.type) {
    case QVEventPenDownType:
    case QVEventEraserDownType:
        if (screenManager_) screenManager_->setIgnoresMouseEvents();
        renderTabletDownEvents(location, pressure, tilt,
                               event.header.type == QVEventPenDownType ? kPointerTypePen : kPointerTypeEraser,
                               clickCount);
        break;
    case QVEventPenDraggedType:
    case QVEventEraserDraggedType:
        renderTabletDraggedEvents(location, pressure, tilt,
                                  event.header.type == QVEventPenDraggedType ? kPointerTypePen : kPointerTypeEraser,
                                  clickCount);
        break;
    case QVEventStokeEnd:
    case QVEventEraserUpType:
        renderTabletUpEvents(location, pressure, tilt,
                             event.header.type == QVEventStokeEnd ? kPointerTypePen : kPointerTypeEraser, clickCount);
        break;
    default: log_.logError("Unknown event: %d", event.header.type); break;
    }
}

uint64_t QVPenUnit::currentCGEventFlags() const {
    const auto& key = QVMacEventCenter::sharedCenter().HIDKey();
    return key.activeSoftwareModifierKeys() | key.activeHardwareModifierKeys();
}

void QVPenUnit::post(const SyntheticEvent& event) {
    QVMacEventCenter::sharedCenter().HIDTap().postCGEvent(&event);
}

void QVPenUnit::pause(std::chrono::microseconds duration) {
    if (auto* poster = QVMacEventCenter::sharedCenter().posterOrLog()) poster->pause(duration);
}

SyntheticEvent QVPenUnit::proximityEvent(F::Point location, int64_t pointerType, bool enter) const {
    SyntheticEvent event;
    event.type = SyntheticEventType::TabletProximity;
    event.location = location;
    event.setIntegerValueField(F::SyntheticEventMouseEventSubtype, 0);
    event.setIntegerValueField(F::SyntheticEventTabletProximityEventCapabilityMask, kCapabilityMask);
    event.setIntegerValueField(F::SyntheticEventTabletProximityEventEnterProximity, enter ? 1 : 0);
    event.setIntegerValueField(F::SyntheticEventTabletProximityEventPointerType, pointerType);
    setDevice(event);
    return event;
}

void QVPenUnit::renderTabletProximityEventWithLocationPointerTypeEnterProximity(F::Point location,
                                                                                int64_t pointerType, bool enter) {
    post(proximityEvent(location, pointerType, enter));
}

void QVPenUnit::renderMouseMovedInProximityWithLocationPointerTypeClickCountEnterProximity(F::Point location,
                                                                                           int64_t pointerType,
                                                                                           int64_t clickCount,
                                                                                           bool enter) {
    SyntheticEvent event = proximityEvent(location, pointerType, enter);
    event.type = SyntheticEventType::MouseMoved;
    event.button = 0;
    event.setIntegerValueField(F::SyntheticEventMouseEventButtonNumber, 0);
    event.setIntegerValueField(F::SyntheticEventMouseEventSubtype, 2);
    event.setIntegerValueField(F::SyntheticEventMouseEventNumber, mouseDrawEventNumber_);
    event.setIntegerValueField(F::SyntheticEventMouseEventClickState, clickCount);
    post(event);
}

void QVPenUnit::renderMouseMovedWithLocationSubtype(F::Point location, int64_t subtype) {
    SyntheticEvent event;
    event.type = SyntheticEventType::MouseMoved;
    event.location = location;
    event.flags = currentCGEventFlags();
    event.setIntegerValueField(F::SyntheticEventMouseEventButtonNumber, 0);
    event.setIntegerValueField(F::SyntheticEventMouseEventSubtype, subtype);
    post(event);
}

void QVPenUnit::renderTabletDrawEventWithStateLocationTiltClickCountPressure(int state, F::Point location,
                                                                             F::Point tilt, int64_t clickCount,
                                                                             double pressure) {
    SyntheticEvent event;
    if (state == 0) {
        ++mouseDrawEventNumber_;
        event.type = SyntheticEventType::LeftMouseDown;
    } else {
        event.type = state == 1 ? SyntheticEventType::LeftMouseDragged : SyntheticEventType::LeftMouseUp;
    }
    event.location = location;
    event.setIntegerValueField(F::SyntheticEventMouseEventButtonNumber, 0);
    event.setIntegerValueField(F::SyntheticEventMouseEventSubtype, 1);
    event.setIntegerValueField(F::SyntheticEventTabletEventPointX, F::syntheticEventSaturatedInteger(location.x * 100));
    event.setIntegerValueField(F::SyntheticEventTabletEventPointY, F::syntheticEventSaturatedInteger(location.y * 100));
    event.setIntegerValueField(F::SyntheticEventTabletEventPointZ, 100);
    if (state == 1) {
        event.setIntegerValueField(F::SyntheticEventMouseEventClickState, 0);
    } else {
        event.setIntegerValueField(F::SyntheticEventMouseEventClickState, clickCount);
        event.setIntegerValueField(F::SyntheticEventMouseEventNumber, mouseDrawEventNumber_);
    }
    if (state != 2) {
        event.setIntegerValueField(F::SyntheticEventTabletEventPointButtons, 1);
        event.setDoubleValueField(F::SyntheticEventTabletEventTiltX, tilt.x);
        event.setDoubleValueField(F::SyntheticEventTabletEventTiltY, tilt.y);
        event.setDoubleValueField(F::SyntheticEventMouseEventPressure, pressure);
        event.setDoubleValueField(F::SyntheticEventTabletEventPointPressure, pressure);
    } else {
        event.setIntegerValueField(F::SyntheticEventTabletEventPointButtons, 0);
    }
    if (state == 1 && pressure == 0) {
        log_.logInfo("Skip posting MouseDragged with 0 pressure");
        return;
    }
    event.setIntegerValueField(F::SyntheticEventSourceStateID, kEventSourceStateID);
    event.flags = currentCGEventFlags();
    post(event);
}

void QVPenUnit::renderTabletDownEvents(F::Point location, double pressure, F::Point tilt, int64_t pointerType,
                                       int64_t clickCount) {
    // A down without an up before it keeps the first stroke's cursor hide: one show ends both.
    if (!strokeHidCursor_ && XRGlobal::globalSystem()->drawing()->hideCursorEnabled()->value()) {
        QVMacEventCenter::sharedCenter().hideCursor();
        strokeHidCursor_ = true;
    }
    renderTabletProximityEventWithLocationPointerTypeEnterProximity(location, pointerType, true);
    renderMouseMovedInProximityWithLocationPointerTypeClickCountEnterProximity(location, pointerType, clickCount, true);
    renderMouseMovedWithLocationSubtype(location, 1);
    renderTabletDrawEventWithStateLocationTiltClickCountPressure(0, location, tilt, clickCount, pressure);
    openStroke_ = OpenStroke{location, tilt, pointerType, clickCount};
}

void QVPenUnit::renderTabletDraggedEvents(F::Point location, double pressure, F::Point tilt, int64_t pointerType,
                                          int64_t clickCount) {
    renderTabletDrawEventWithStateLocationTiltClickCountPressure(1, location, tilt, clickCount, pressure);
    if (openStroke_) {
        openStroke_->location = location;
        openStroke_->tilt = tilt;
        openStroke_->pointerType = pointerType;
    }
}

void QVPenUnit::renderTabletUpEvents(F::Point location, double pressure, F::Point tilt, int64_t pointerType,
                                     int64_t clickCount) {
    openStroke_.reset();
    if (strokeHidCursor_) {
        QVMacEventCenter::sharedCenter().showCursor();
        strokeHidCursor_ = false;
    }
    const FrontmostApp app = frontmostApp();
    renderTabletDrawEventWithStateLocationTiltClickCountPressure(2, location, tilt, clickCount, pressure);
    if (app.isPhotoshop) {
        log_.logInfo("Photoshop mouse-up twice");
        pause(std::chrono::microseconds(50000));
        renderTabletDrawEventWithStateLocationTiltClickCountPressure(2, location, tilt, clickCount, pressure);
    }
    renderTabletProximityEventWithLocationPointerTypeEnterProximity(location, pointerType, false);
    if (app.isClipStudio) pause(std::chrono::microseconds(10000));
    renderMouseMovedWithLocationSubtype(location, 2);
}

void QVPenUnit::endOpenStroke() {
    // What was queued is rendered first, so a queued up still ends its stroke.
    while (!bufferedEvents_.empty()) clockTick();
    if (!openStroke_) return;
    const OpenStroke stroke = *openStroke_;
    renderTabletUpEvents(stroke.location, 0, stroke.tilt, stroke.pointerType, stroke.clickCount);
}
