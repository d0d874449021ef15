// Input replay from a tablet in a process of its own (QVRuntimeTestTablet) through the Mac's event
// service, the rendering engine and the replay units, into a private X server through XTest, read
// back with the server's pointer and key readers; the recording poster in front keeps the exact
// replay. The tablet edition's identity: the screen manager keeps the selection as set.
#include "TabletEvents.h"

#include <EventTestSupport.h>
#include <ReplayTestSupport.h>

#include <QVTestSupport/AcceptingHostDelegate.h>
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TabletHostSession.h>
#include <QVTestSupport/TabletProcess.h>
#include <QVTestSupport/TempFolder.h>

#include <CorvexFoundation/QVCrashReporterLog.h>
#include <CorvexFoundation/QVStringUtils.h>
#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVNetServerInterface.h>
#include <CorvexKit/QVSocketRunTime.h>
#include <Event/QVEventRenderingEngine.h>
#include <Event/QVEventService.h>
#include <Event/QVHeldInputReleaser.h>
#include <Event/QVInputReplayUnits.h>
#include <Event/QVMacEventCenter.h>
#include <Preferences/QVKeyboardShortcut.h>
#include <ScreenManagerUI/QVScreenManager.h>

#include <Platform/Display/CompositeEventPoster.h>
#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/KeyEventReader.h>
#include <Platform/Display/PointerEventReader.h>
#include <Platform/Display/RecordingEventPoster.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <Platform/Display/XTestEventPoster.h>
#include <Platform/Display/XvfbServer.h>
#include <Platform/Net/NetService.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using event_test::keyRecord;
using event_test::logCount;
using tablet_events::datagramsArrive;
using Platform::Point;
using Platform::SyntheticEvent;
using Platform::SyntheticEventType;
namespace Display = Platform::Display;

QVEventStruct pointRecord(uint8_t type, float x, float y, uint8_t clickCount = 1) {
    QVEventStruct e{};
    e.header.type = type;
    e.payload.point = {x, y};
    e.info.clickCount = clickCount;
    return e;
}

QVEventStruct penRecord(uint8_t type, float x, float y, float pressure) {
    QVEventStruct e = pointRecord(type, x, y);
    e.info.pen.pressure = pressure;
    e.info.pen.tilt = {0.25f, -0.5f};
    return e;
}

QVEventStruct scrollRecord(int16_t dx, int16_t dy) {
    QVEventStruct e{};
    e.header.type = 20;
    e.info.scroll.deltaX = dx;
    e.info.scroll.deltaY = dy;
    return e;
}

class InputEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
        server = std::make_unique<Platform::Testing::XvfbServer>(20s, "1280x800x24");
        ASSERT_FALSE(server->displayName().empty());
        pointers = Display::PointerEventReader::open(server->displayName());
        keys = Display::KeyEventReader::open(server->displayName());
        xtest = Display::XTestEventPoster::open(server->displayName());
        ASSERT_TRUE(pointers && keys && xtest);
        composite = std::make_shared<Display::CompositeEventPoster>(
            std::vector<std::shared_ptr<Display::EventPoster>>{xtest});
        // In-memory screens matching the server's root, so points are root pixels; the recording
        // poster in front of XTest.
        scene = std::make_unique<event_test::ReplayScene>(composite.get());
        recording = scene->poster;
        manager.setIsNexelViewProvider([] { return false; });
        manager.setScreenSelection(scene->selection);
        // The manager keeps its own (clamped) copy: the units replay into that one.
        selection = manager.screenSelection();
        ASSERT_TRUE(selection);
        ASSERT_EQ(selection->frame(), Platform::makeRect(200, 100, 640, 400));

        units = std::make_unique<QVInputReplayUnits>(selection, &manager, preferences);
        const QVKeyboardShortcut shortcut(6, 0x100000);  // command-Z
        ASSERT_TRUE(preferences->setPlistableObjectForKey(&shortcut, "serverButton2Shortcut"));

        ASSERT_TRUE(makeServerHost(net, host, "E2E-input", delegate));
        service = QVService::serverServiceWithChannel<QVEventService>(host->channelForNumber(QVChannelEvent));
        net->setEnabled(true);
        ASSERT_TRUE(startTabletAgainst(tablet, QV_RUNTIME_TEST_TABLET, *net, config.path()));
        ASSERT_TRUE(runMainLoopUntil([&] { return service->srcStream() != nullptr; }));
        // Before the engine and the releaser observe the service, so nothing renders the warm-up.
        ASSERT_TRUE(datagramsArrive(*tablet, *service));
        engine->setEventService(service);
        engine->setRenderingUnits(units->routingOrder());
        releaser = QVHeldInputReleaser::observe(*service, units->pen);
    }
    void TearDown() override {
        if (!server) return;
        endTabletAndHost(tablet, host, net, [] {
            std::atomic<bool> pulsed{false};
            QVSocketRunTime::pulseThread().runLoop().post([&pulsed] { pulsed = true; });
            runMainLoopUntil([&] { return pulsed.load(); });
        });
        if (service && releaser) service->removeObserverForIncomingEventType(releaser.get(), QVEventEndSentinel);
        scene.reset();
    }
    // Sends the records and waits until the recording poster has posted `posts` events more.
    bool replay(const std::vector<QVEventStruct>& records, size_t posts) {
        const size_t before = recording->events().size();
        if (!tablet_events::sendEvents(*tablet, records)) return false;
        return runMainLoopUntil([&] { return recording->events().size() >= before + posts; }, 20s);
    }

    std::unique_ptr<Platform::Testing::XvfbServer> server;
    std::unique_ptr<Display::PointerEventReader> pointers;
    std::unique_ptr<Display::KeyEventReader> keys;
    std::shared_ptr<Display::XTestEventPoster> xtest;
    std::shared_ptr<Display::CompositeEventPoster> composite;
    std::unique_ptr<event_test::ReplayScene> scene;
    std::shared_ptr<Display::RecordingEventPoster> recording;
    std::shared_ptr<QVScreenSelection> selection;
    QVScreenManager manager;
    std::shared_ptr<QVPreferencesService> preferences = std::make_shared<QVPreferencesService>();
    std::unique_ptr<QVInputReplayUnits> units;
    TempFolder config;
    std::shared_ptr<AcceptingHostDelegate> delegate = std::make_shared<AcceptingHostDelegate>();
    std::shared_ptr<QVNetServerInterface> net;
    std::shared_ptr<QVHost> host;
    std::shared_ptr<QVEventService> service;
    std::shared_ptr<QVEventRenderingEngine> engine = QVEventRenderingEngine::engine();
    std::shared_ptr<QVHeldInputReleaser> releaser;
    std::unique_ptr<TabletProcess> tablet;
};

}  // namespace

TEST_F(InputEndToEnd, PointerKeysScrollAndPenReplayIntoTheServer) {
    // Moves to the corners and a point inside; a click and a drag; the readers see each at the
    // selection's pixel, stamped as ours.
    const Point normalized[] = {{0, 0}, {-1, 1}, {1, -1}, {0.5, -0.25}};
    std::vector<QVEventStruct> moves;
    for (const auto& p : normalized) moves.push_back(pointRecord(7, float(p.x), float(p.y)));
    moves.push_back(pointRecord(11, 0.5f, -0.25f, 2));
    moves.push_back(pointRecord(12, 0.f, 0.f));
    moves.push_back(pointRecord(13, 0.f, 0.f));
    ASSERT_TRUE(replay(moves, moves.size()));
    const auto read = pointers->readEvents(8, 10s);
    std::vector<SyntheticEvent> motions;
    for (const auto& e : read) {
        EXPECT_EQ(e.integerValueField(Platform::SyntheticEventSourceUnixProcessID), getpid()) << e.description();
        if (e.type == SyntheticEventType::MouseMoved) motions.push_back(e);
    }
    ASSERT_GE(motions.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const Point expected = selection->displayEventPointFromNormalizedPoint(normalized[i]);
        EXPECT_LE(std::abs(motions[i].location.x - expected.x), 0.5) << i;
        EXPECT_LE(std::abs(motions[i].location.y - expected.y), 0.5) << i;
    }
    const auto hasType = [&](SyntheticEventType type) {
        return std::any_of(read.begin(), read.end(), [&](const SyntheticEvent& e) { return e.type == type; });
    };
    EXPECT_TRUE(hasType(SyntheticEventType::LeftMouseDown));
    EXPECT_TRUE(hasType(SyntheticEventType::LeftMouseDragged));
    EXPECT_TRUE(hasType(SyntheticEventType::LeftMouseUp));

    // Scroll: 120 pixels down is two wheel clicks (button 5), the rest carried.
    ASSERT_TRUE(replay({scrollRecord(0, -120)}, 1));
    const auto wheel = pointers->readEvents(2, 10s);
    ASSERT_EQ(wheel.size(), 2u);
    for (const auto& e : wheel) {
        EXPECT_EQ(e.type, SyntheticEventType::ScrollWheel);
        EXPECT_EQ(e.integerValueField(Platform::SyntheticEventScrollWheelEventDeltaAxis1), -1);
    }

    // Keys: a, shift held around s, a command-Z combination and the sidebar button set to it.
    ASSERT_TRUE(replay({keyRecord(0, 0), keyRecord(0, 2), keyRecord(0xFFFF, 0, 0x20000), keyRecord(1, 0),
                        keyRecord(1, 2), keyRecord(0xFFFF, 2, 0x20000)},
                       6));
    QVEventStruct combo{};
    combo.header.type = QVEventKeyCombo;
    combo.payload.keyCombo.keyCode = 6;
    combo.payload.keyCombo.modifierFlags = 0x100000;
    QVEventStruct button{};
    button.header.type = QVEventButton;
    button.payload.button = 2;
    ASSERT_TRUE(replay({combo, button}, 8));
    const auto typed = keys->readKeys(16, 10s);
    std::vector<std::string> names;
    for (const auto& k : typed) {
        EXPECT_NE(k.source, Display::PointerEventSource::Other) << k.keyName;
        names.push_back(std::string(k.press ? "+" : "-") + k.keyName);
    }
    const std::vector<std::string> expected = {"+AC01", "-AC01", "+LFSH", "+AC02", "-AC02", "-LFSH",
                                               "+LWIN", "+AB01", "-AB01", "-LWIN", "+LWIN", "+AB01",
                                               "-AB01", "-LWIN"};
    EXPECT_EQ(names, expected);

    // A pen stroke: the recording keeps its fields.
    recording->clear();
    ASSERT_TRUE(replay({penRecord(QVEventPenDownType, 0.5f, 0.5f, 0.75f), penRecord(QVEventPenDraggedType, 0.6f, 0.5f, 0.5f),
                        penRecord(QVEventStokeEnd, 0.6f, 0.5f, 0.f)},
                       7));
    const auto pen = recording->events();
    ASSERT_GE(pen.size(), 7u);
    EXPECT_EQ(pen[0].type, SyntheticEventType::TabletProximity);
    EXPECT_EQ(pen[0].integerValueField(Platform::SyntheticEventTabletProximityEventEnterProximity), 1);
    EXPECT_EQ(pen[3].type, SyntheticEventType::LeftMouseDown);
    EXPECT_FLOAT_EQ(float(pen[3].doubleValueField(Platform::SyntheticEventMouseEventPressure)), 0.75f);
    EXPECT_FLOAT_EQ(float(pen[3].doubleValueField(Platform::SyntheticEventTabletEventTiltX)), 0.25f);
    EXPECT_EQ(pen[3].location, selection->displayEventPointFromNormalizedPoint({0.5, 0.5}));
    EXPECT_EQ(pen[4].type, SyntheticEventType::LeftMouseDragged);
    EXPECT_EQ(pen[5].type, SyntheticEventType::LeftMouseUp);
    EXPECT_EQ(pen[6].integerValueField(Platform::SyntheticEventTabletProximityEventEnterProximity), 0);

    // A NaN is logged and not rendered, a huge value lands on the nearest pixel of the screen,
    // key code 0xFFFE is logged as refused; later events still replay.
    const int failed = logCount("Failed to render");
    const int refused = logCount("A key could not be posted");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    recording->clear();
    ASSERT_TRUE(replay({pointRecord(7, nan, 0), pointRecord(7, 1e30f, 0), keyRecord(0xFFFE, 0), keyRecord(0xFFFE, 2),
                        pointRecord(7, 0, 0)},
                       4));
    std::vector<SyntheticEvent> posted;
    for (const auto& e : recording->events())
        if (e.type == SyntheticEventType::MouseMoved) posted.push_back(e);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted.back().location, selection->displayEventPointFromNormalizedPoint({0, 0}));
    EXPECT_EQ(logCount("Failed to render"), failed + 1);
    // The reader still holds the stroke's events: the last two motions are these.
    const auto later = pointers->readEvents(64, 3s);
    std::vector<SyntheticEvent> far;
    for (const auto& e : later)
        if (e.type == SyntheticEventType::MouseMoved) far.push_back(e);
    ASSERT_GE(far.size(), 2u);
    EXPECT_EQ(far[far.size() - 2].location.x, 1279);
    EXPECT_EQ(far.back().location, selection->displayEventPointFromNormalizedPoint({0, 0}));
    EXPECT_GT(logCount("A key could not be posted"), refused);
}

TEST_F(InputEndToEnd, DisconnectMidStrokeWithShiftHeldLeavesNothingPressed) {
    ASSERT_TRUE(replay({keyRecord(0xFFFF, 0, 0x20000), penRecord(QVEventPenDownType, 0, 0, 0.5f),
                        penRecord(QVEventPenDraggedType, 0.1f, 0, 0.5f)},
                       6));
    ASSERT_EQ(xtest->pressedButtons(), 1u);
    ASSERT_EQ(xtest->modifierFlags(), 0x20000u);
    tablet->goAway();
    ASSERT_TRUE(runMainLoopUntil([&] { return service->srcStream() == nullptr; }, 20s));
    EXPECT_TRUE(runMainLoopUntil([&] { return xtest->pressedButtons() == 0 && xtest->modifierFlags() == 0; }, 10s));
    EXPECT_FALSE(xtest->isKeyDown(56));
}
