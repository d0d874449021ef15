// Bytes as 40-byte event records through the rendering engine and the replay units in their
// routing order (debug cursor, key, pen, sidebar button, key combination, mouse) into a recording poster on an in-memory screen, on a
// virtual clock that jumps over the units' pauses. The first byte picks the pen clock (odd: 240 Hz).
// Checked: every posted location and value is finite, pressure and tilt stay in range, and once
// the tablet is gone nothing is left pressed and the cursor is shown.
#include <Event/QVEventRenderingEngine.h>
#include <Event/QVHeldInputReleaser.h>
#include <Event/QVInputReplayUnits.h>
#include <Event/QVMacEventCenter.h>
#include <ReplayTestSupport.h>

#include <Platform/Base/Clock.h>
#include <Platform/Display/RecordingEventPoster.h>
#include <Preferences/QVPreferencesService.h>
#include <ScreenManagerUI/QVScreenSelection.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// The test scene with the virtual clock the units' pauses jump over.
struct World {
    World() {
        clock->setJumpsWhenIdle(true);
        Platform::Clock::setShared(clock);
    }
    std::shared_ptr<Platform::VirtualClock> clock = std::make_shared<Platform::VirtualClock>();
    event_test::ReplayScene scene;
    const std::shared_ptr<QVScreenSelection>& selection = scene.selection;
    std::shared_ptr<QVPreferencesService> preferences = std::make_shared<QVPreferencesService>();
};

World& world() {
    static auto* w = new World;
    return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = world();
    auto poster = std::make_shared<Platform::Display::RecordingEventPoster>();
    auto& center = QVMacEventCenter::sharedCenter();
    center.setEventPoster(poster);

    QVInputReplayUnits units(w.selection, nullptr, w.preferences);
    const auto& pen = units.pen;
    pen->setFrontmostAppProvider([] { return QVPenUnit::FrontmostApp{}; });
    pen->setClipStudioConfigPath({});
    if (size > 0) {
        pen->setClockRate(data[0] & 1 ? 240 : 0);
        ++data;
        --size;
    }

    auto service = std::make_shared<QVEventService>();
    auto engine = QVEventRenderingEngine::engine();
    engine->setRenderingUnits(units.routingOrder());
    auto releaser = std::make_shared<QVHeldInputReleaser>(pen);
    for (size_t at = 0; at + sizeof(QVEventStruct) <= size; at += sizeof(QVEventStruct)) {
        QVEventStruct record;
        std::memcpy(&record, data + at, sizeof record);
        engine->eventServiceDidReceiveEvent(*service, &record);
    }
    pen->setClockRate(0);
    releaser->eventServiceDidDisconnect(*service);

    for (const auto& e : poster->events()) {
        if (!e.atPointer) check(std::isfinite(e.location.x) && std::isfinite(e.location.y));
        const double pressure = e.doubleValueField(Platform::SyntheticEventMouseEventPressure);
        check(pressure >= 0 && pressure <= 1);
        for (const uint32_t tilt : {Platform::SyntheticEventTabletEventTiltX, Platform::SyntheticEventTabletEventTiltY}) {
            const double t = e.doubleValueField(tilt);
            check(t >= -1 && t <= 1);
        }
    }
    check(poster->pressedButtons() == 0);
    check((poster->modifierFlags() & ~Platform::SyntheticEventFlagMaskAlphaShift) == 0);
    check(poster->cursorHideCount() == 0);
    check(center.HIDKey().pressedKeyCount() == 0);
    center.setEventPoster(nullptr);
    return 0;
}
