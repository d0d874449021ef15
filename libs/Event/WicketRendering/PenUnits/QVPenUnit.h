#pragma once
// Replays the tablet's pen and eraser strokes (types 1 to 6) as a graphics tablet's events:
// proximity, tablet-point mouse events with pressure and tilt, proximity leaving. With a pen clock
// the records are queued and one is rendered per tick. Records with a non-finite value are logged
// and dropped; without a selection nothing is posted; pressure is clamped to 0…1, tilt to −1…1.
// Main thread only; the clock's timer belongs to the unit.
#include <Event/QVWicketEventRenderUnit.h>

#include <Platform/Base/Timer.h>
#include <Platform/Display/SyntheticEvent.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QVScreenManager;

class QVPenUnit : public QVWicketEventRenderUnit {
public:
    // Device constants of the tablet the unit presents.
    static constexpr int64_t kVendorID = 0x2BA1970;
    static constexpr int64_t kTabletID = 0x2BA1971;
    static constexpr int64_t kSystemTabletID = 1;
    static constexpr int64_t kVendorPointerSerialNumber = 0x22807271;
    static constexpr int64_t kVendorUniqueID = 0x10480222807271;
    static constexpr int64_t kCapabilityMask = 0x17C7;
    static constexpr int64_t kEventSourceStateID = 1;
    static constexpr int64_t kPointerTypePen = 1;
    static constexpr int64_t kPointerTypeEraser = 3;

    // What the unit needs to know of the frontmost application.
    struct FrontmostApp {
        bool isPhotoshop = false;
        bool isClipStudio = false;
        std::optional<std::string> bundleVersion;
    };

    QVPenUnit();
    ~QVPenUnit() override;

    std::vector<uint8_t> compatibleEventTypes() const override { return {1, 2, 3, 4, 5, 6}; }
    // Queues the record while the clock runs, else renders it at once.
    void renderEvent(const QVEventStruct* event) override;
    const char* className() const override { return "QVPenUnit"; }

    // Sets the clock up anew: queued records are rendered first, then the rate is decided
    // (Clip Studio's own reduction, "DisablePenRateControl", "PenClockRateOverride").
    void setClockRate(int64_t rate);
    int64_t clockRate() const { return clockRate_; }
    bool isClockRunning() const { return clock_ != nullptr; }
    const std::deque<QVEventStruct>& bufferedEvents() const { return bufferedEvents_; }
    // Records the queue holds: 100 ms of ticks, at least 4.
    std::size_t bufferCapacity() const;
    uint32_t mouseDrawEventNumber() const { return mouseDrawEventNumber_; }
    void setMouseDrawEventNumber(uint32_t number) { mouseDrawEventNumber_ = number; }
    QVScreenManager* screenManager() const { return screenManager_; }
    void setScreenManager(QVScreenManager* manager) { screenManager_ = manager; }
    // Defaults to the process's frontmost-application publisher.
    void setFrontmostAppProvider(std::function<FrontmostApp()> provider) { frontmostApp_ = std::move(provider); }
    // Where Clip Studio keeps its settings; defaults to the path under the home folder.
    void setClipStudioConfigPath(std::filesystem::path path) { clipStudioConfigPath_ = std::move(path); }

    // The modifier flags posted events carry: software and hardware modifiers held.
    uint64_t currentCGEventFlags() const;
    // One clock tick: renders the oldest queued record.
    void clockTick();
    // Ends a stroke still open (its up phase at the last location), e.g. when the tablet goes.
    void endOpenStroke();

    // Whether Clip Studio, frontmost and recent enough, reduces tablet events itself.
    bool shouldDisableClockForClipStudio();
    // YES only for one row whose value is "3"; an unreadable database gives NO.
    static bool clipStudioReducesEvents(const std::filesystem::path& database);
    static std::filesystem::path defaultClipStudioConfigPath();

private:
    void renderRecord(const QVEventStruct& event);
    void enqueue(const QVEventStruct& event);
    Platform::SyntheticEvent proximityEvent(Platform::Point location, int64_t pointerType, bool enter) const;
    void renderTabletProximityEventWithLocationPointerTypeEnterProximity(Platform::Point location,
                                                                         int64_t pointerType, bool enter);
    void renderMouseMovedInProximityWithLocationPointerTypeClickCountEnterProximity(Platform::Point location,
                                                                                    int64_t pointerType,
                                                                                    int64_t clickCount, bool enter);
    void renderMouseMovedWithLocationSubtype(Platform::Point location, int64_t subtype);
    void renderTabletDrawEventWithStateLocationTiltClickCountPressure(int state, Platform::Point location,
                                                                      Platform::Point tilt, int64_t clickCount,
                                                                      double pressure);
    void renderTabletDownEvents(Platform::Point location, double pressure, Platform::Point tilt, int64_t pointerType,
                                int64_t clickCount);
    void renderTabletDraggedEvents(Platform::Point location, double pressure, Platform::Point tilt,
                                   int64_t pointerType, int64_t clickCount);
    void renderTabletUpEvents(Platform::Point location, double pressure, Platform::Point tilt, int64_t pointerType,
                              int64_t clickCount);
    void post(const Platform::SyntheticEvent& event);
    void pause(std::chrono::microseconds duration);
    FrontmostApp frontmostApp() const;

    uint32_t mouseDrawEventNumber_ = 0;
    int64_t clockRate_ = 0;
    QVScreenManager* screenManager_ = nullptr;
    std::shared_ptr<Platform::Timer> clock_;
    std::deque<QVEventStruct> bufferedEvents_;
    std::function<FrontmostApp()> frontmostApp_;
    std::filesystem::path clipStudioConfigPath_;
    // The stroke in progress, for ending it when the tablet goes.
    struct OpenStroke {
        Platform::Point location;
        Platform::Point tilt;
        int64_t pointerType = kPointerTypePen;
        int64_t clickCount = 1;
    };
    std::optional<OpenStroke> openStroke_;
    bool strokeHidCursor_ = false;
    // The clock's callback checks it, so a tick queued before destruction does nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QVLogThrottle log_;
};

// Whether a "major.minor.patch" version string is at least the given version; missing or
// non-numeric parts count 0.
bool QVIsGreaterThanOrEqualToMajorVersionMinorVersionPatchVersion(std::string_view version, uint64_t major,
                                                                   uint64_t minor, uint64_t patch);
