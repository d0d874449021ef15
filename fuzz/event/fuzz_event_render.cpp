// Bytes as 40-byte event records through the screen-selection event rendering's fourteen units in
// their routing order, into a recording poster on an in-memory screen with a screen manager
// holding the selection, on a virtual clock that jumps over the units' pauses and timers. The
// first byte picks the configuration (bit 0: legacy) and the pen clock (bit 1: 240 Hz). Checked:
// every posted location and scroll is finite and bounded, pressure and tilt stay in range, the
// selection stays finite, and once the tablet is gone (and the momentum stopped) nothing is left
// pressed and the cursor is shown.
#include <Event/QVMacEventCenter.h>
#include <Event/QVPenUnit.h>
#include <Event/QVTrackpadGestures.h>
#include <Event/QVWicketEventRendering.h>
#include <ReplayTestSupport.h>

#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Display/RecordingEventPoster.h>
#include <Preferences/QVPreferencesService.h>
#include <ScreenManagerUI/QVScreenManager.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void check(bool condition, int line = __builtin_LINE()) {
    if (condition) return;
    std::fprintf(stderr, "check failed on line %d\n", line);
    std::abort();
}

struct World {
    World() {
        clock->setJumpsWhenIdle(true);
        Platform::Clock::setShared(clock);
        manager.setIsNexelViewProvider([] { return false; });
    }
    std::shared_ptr<Platform::VirtualClock> clock = std::make_shared<Platform::VirtualClock>();
    event_test::ReplayScene scene;
    QVScreenManager manager;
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
    w.manager.setScreenSelection(w.scene.selection->copyWithZone());

    auto service = std::make_shared<QVEventService>();
    {
        QVWicketEventRendering rendering;
        rendering.setEventService(service);
        rendering.setPreferencesService(w.preferences);
        rendering.setScreenManager(&w.manager);
        rendering.setFrontmostBundleIdentifierProvider([] { return std::optional<std::string>(); });
        rendering.start();
        rendering.penRenderUnit()->setFrontmostAppProvider([] { return QVPenUnit::FrontmostApp{}; });
        rendering.penRenderUnit()->setClipStudioConfigPath({});
        if (size > 0) {
            if (rendering.legacyMode() != ((data[0] & 1) != 0)) rendering.setLegacyMode(data[0] & 1);
            if (data[0] & 2) rendering.penRenderUnit()->setClockRate(240);
            ++data;
            --size;
        }
        const auto engine = rendering.renderingEngine();
        for (size_t at = 0; at + sizeof(QVEventStruct) <= size; at += sizeof(QVEventStruct)) {
            QVEventStruct record;
            std::memcpy(&record, data + at, sizeof record);
            engine->eventServiceDidReceiveEvent(*service, &record);
            // Timers due by now fire between records.
            Platform::RunLoop::main().runFor(std::chrono::milliseconds(5));
        }
        service->didDisconnect();
        Platform::RunLoop::main().runFor(std::chrono::milliseconds(1));
        QVStopTrackpadMomentum();
        rendering.penRenderUnit()->setClockRate(0);
        rendering.penRenderUnit()->endOpenStroke();
        center.releaseHeldInput();
        rendering.stop();
    }

    for (const auto& e : poster->events()) {
        if (!e.atPointer) check(std::isfinite(e.location.x) && std::isfinite(e.location.y));
        const double pressure = e.doubleValueField(Platform::SyntheticEventMouseEventPressure);
        check(pressure >= 0 && pressure <= 1);
        for (const uint32_t tilt : {Platform::SyntheticEventTabletEventTiltX, Platform::SyntheticEventTabletEventTiltY}) {
            const double t = e.doubleValueField(tilt);
            check(t >= -1 && t <= 1);
        }
        if (e.type != Platform::SyntheticEventType::ScrollWheel) continue;
        for (const uint32_t f : {Platform::SyntheticEventScrollWheelEventPointDeltaAxis1,
                                 Platform::SyntheticEventScrollWheelEventPointDeltaAxis2}) {
            const int64_t v = e.integerValueField(f);
            check(v >= INT32_MIN && v <= INT32_MAX);
        }
    }
    const auto frame = w.manager.screenSelection()->frame();
    check(std::isfinite(frame.origin.x) && std::isfinite(frame.origin.y) && std::isfinite(frame.size.width) &&
          std::isfinite(frame.size.height));
    check(poster->pressedButtons() == 0);
    check((poster->modifierFlags() & ~Platform::SyntheticEventFlagMaskAlphaShift) == 0);
    check(poster->cursorHideCount() == 0);
    check(center.HIDKey().pressedKeyCount() == 0);
    center.setEventPoster(nullptr);
    return 0;
}
