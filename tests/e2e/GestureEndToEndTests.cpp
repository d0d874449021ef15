// Gesture replay end to end: the runtime tablet (a process of its own) sends pans, pinches and
// selection gestures on channel 5; the Mac side, a tablet edition whose main bundle holds the
// shipped rendering configuration, runs the screen-selection event rendering with
// its event service, preferences service and a screen manager holding a selection on a private X
// server's screen, and posts through XTest behind a recording poster. The X server's own input
// (read back through XInput 2) shows what X applications receive; the recording shows the exact
// replay, gesture events X cannot carry included.
#include "TabletEvents.h"

#include <QVTestSupport/AcceptingHostDelegate.h>
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TabletHostSession.h>
#include <QVTestSupport/TabletProcess.h>
#include <QVTestSupport/TempFolder.h>

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVStringUtils.h>
#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVNetServerInterface.h>
#include <CorvexKit/QVSocketRunTime.h>
#include <Event/QVEventService.h>
#include <Event/QVGestureRenderUnit.h>
#include <Event/QVMacEventCenter.h>
#include <Event/QVTrackpadGestures.h>
#include <Event/QVTrackpadHelper.h>
#include <Event/QVWicketEventRendering.h>

#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/KeyEventReader.h>
#include <Platform/Display/PointerEventReader.h>
#include <Platform/Display/RecordingEventPoster.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <Platform/Display/XTestEventPoster.h>
#include <Platform/Display/XvfbServer.h>
#include <Platform/Net/NetService.h>
#include <Platform/Workspace/Applications.h>
#include <Preferences/QVPreferencesService.h>
#include <ScreenManagerUI/QVScreenManager.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Platform::SyntheticEvent;
using Platform::SyntheticEventType;
using namespace Platform::Display;
using tablet_events::datagramsArrive;

class GestureEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
        // The identity and the configuration come from the main bundle, as in the program.
        ASSERT_TRUE(QuillonOstra() && !NexelView()) << "run under the tablet edition's bundle (QV_MAIN_BUNDLE)";
        ASSERT_EQ(QVRenderingConfig::renderingConfigForAppWithBundleIndentifier("org.gimp.GIMP")->debugLabel(), "GIMP");
        server = std::make_unique<Platform::Testing::XvfbServer>(20s, "1280x800x24");
        ASSERT_FALSE(server->displayName().empty());
        XTestPostNotes::shared().clear();
        // The in-memory screen matches the X screen, so event points are root pixels.
        setBackend(screens);
        DisplayDescription main;
        main.displayID = displayIDForMonitorName("MAIN");
        main.name = "MAIN";
        main.frame = Platform::makeRect(0, 0, 1280, 800);
        main.isMain = true;
        screens->setDisplays({main});
        Platform::Screen::refresh();
        pointer = PointerEventReader::open(server->displayName());
        keys = KeyEventReader::open(server->displayName());
        xtest = XTestEventPoster::open(server->displayName());
        ASSERT_TRUE(pointer && keys && xtest);
        recording = std::make_shared<RecordingEventPoster>(xtest.get());
        QVMacEventCenter::sharedCenter().setEventPoster(recording);

        auto selection = std::make_shared<QVScreenSelection>();
        selection->setScreen(Platform::Screen::screens().front());
        selection->setFrame(Platform::makeRect(200, 100, 640, 400));
        selection->setClientSize({1024, 768});
        manager.setScreenSelection(selection);

        ASSERT_TRUE(makeServerHost(net, host, "E2E-gestures", delegate));
        service = QVService::serverServiceWithChannel<QVEventService>(host->channelForNumber(QVChannelEvent));
        rendering = std::make_unique<QVWicketEventRendering>();
        rendering->setEventService(service);
        rendering->setPreferencesService(std::make_shared<QVPreferencesService>());
        rendering->setScreenManager(&manager);
        rendering->setFrontmostBundleIdentifierProvider([this] { return frontmost; });
        if (rendering->legacyMode()) rendering->setLegacyMode(false);
        net->setEnabled(true);
        ASSERT_TRUE(startTabletAgainst(tablet, QV_RUNTIME_TEST_TABLET, *net, config.path()));
        ASSERT_TRUE(runMainLoopUntil([&] { return service->srcStream() != nullptr; }));
        // A datagram the tablet sends before the session's datagram path is up is lost, and only
        // a later send repairs it: one record goes through before rendering starts (so nothing
        // renders it), sent again until the Mac has taken it.
        ASSERT_TRUE(datagramsArrive(*tablet, *service));
        rendering->start();
    }
    void TearDown() override {
        if (!server) return;
        QVTrackpadHelper::mainHelper().stop();
        endTabletAndHost(tablet, host, net, [] {
            std::atomic<bool> pulsed{false};
            QVSocketRunTime::pulseThread().runLoop().post([&pulsed] { pulsed = true; });
            runMainLoopUntil([&] { return pulsed.load(); });
        });
        rendering.reset();
        QVMacEventCenter::sharedCenter().setEventPoster(nullptr);
        Platform::Net::setNetServiceBackend(std::nullopt);
        setBackend(nullptr);
    }

    // The normalised point of an event point (the selection maps linearly).
    QVEventPoint norm(Platform::Point p) const {
        const auto& s = *manager.screenSelection();
        const auto c = s.displayEventPointFromNormalizedPoint({0, 0});
        const double px = s.displayEventPointFromNormalizedPoint({1, 0}).x - c.x;
        const double py = s.displayEventPointFromNormalizedPoint({0, 1}).y - c.y;
        return {static_cast<float>((p.x - c.x) / px), static_cast<float>((p.y - c.y) / py)};
    }
    QVEventStruct pan(uint8_t type, Platform::Point at, Platform::Point velocity = {}) const {
        QVEventStruct e{};
        e.header.type = type;
        e.payload.pan.location = norm(at);
        e.payload.pan.prevLocation = norm(at);
        e.info.velocity = {static_cast<float>(velocity.x), static_cast<float>(velocity.y)};
        return e;
    }
    void send(const std::vector<QVEventStruct>& records) { ASSERT_TRUE(tablet_events::sendEvents(*tablet, records)); }
    // Waits until the recording holds an event the predicate accepts.
    bool recorded(const std::function<bool(const SyntheticEvent&)>& accept, std::chrono::seconds limit = 10s) {
        return runMainLoopUntil(
            [&] {
                for (const auto& e : recording->events())
                    if (accept(e)) return true;
                return false;
            },
            limit);
    }
    static int64_t momentum(const SyntheticEvent& e) {
        return e.type == SyntheticEventType::ScrollWheel
                   ? e.integerValueField(Platform::SyntheticEventScrollWheelEventMomentumPhase)
                   : -1;
    }
    // Vertical wheel clicks read from the server: +1 up, −1 down.
    static int verticalClicks(const std::vector<SyntheticEvent>& events) {
        int clicks = 0;
        for (const auto& e : events)
            if (e.type == SyntheticEventType::ScrollWheel) clicks += int(e.integerValueField(11));
        return clicks;
    }

    std::unique_ptr<Platform::Testing::XvfbServer> server;
    std::shared_ptr<FakeDisplayBackend> screens = std::make_shared<FakeDisplayBackend>();
    std::unique_ptr<PointerEventReader> pointer;
    std::unique_ptr<KeyEventReader> keys;
    std::unique_ptr<XTestEventPoster> xtest;
    std::shared_ptr<RecordingEventPoster> recording;
    QVScreenManager manager;
    TempFolder config;
    std::shared_ptr<AcceptingHostDelegate> delegate = std::make_shared<AcceptingHostDelegate>();
    std::shared_ptr<QVNetServerInterface> net;
    std::shared_ptr<QVHost> host;
    std::shared_ptr<QVEventService> service;
    std::unique_ptr<QVWicketEventRendering> rendering;
    std::unique_ptr<TabletProcess> tablet;
    std::optional<std::string> frontmost;
};

TEST_F(GestureEndToEnd, TrackpadPanScrollsThenCoasts) {
    // 300 points down in 12 moves, slowly: no momentum.
    std::vector<QVEventStruct> records{pan(21, {640, 300})};
    for (int k = 1; k <= 12; ++k) records.push_back(pan(22, {640, 300.0 + 25 * k}));
    records.push_back(pan(23, {640, 600}));
    send(records);
    ASSERT_TRUE(recorded([](const SyntheticEvent& e) {
        return e.type == SyntheticEventType::Gesture && e.integerValueField(QVGestureEventPhaseField) == 4;
    }));
    const auto read = pointer->readEvents(7, 5s);
    ASSERT_FALSE(read.empty());
    EXPECT_EQ(read.front().type, SyntheticEventType::MouseMoved);
    EXPECT_EQ(read.front().location, (Platform::Point{640, 300}));
    // Fingers moving down scroll up, as on a trackpad: wheel button 4.
    EXPECT_NEAR(verticalClicks(read), 300 / XTestEventPoster::kPixelsPerWheelClick, 1);
    // The recording: gesture began, pointer moved, scroll began at the fingers, 12 changes,
    // scroll ended, gesture ended.
    const auto events = recording->events();
    ASSERT_EQ(events.size(), 17u);
    EXPECT_EQ(events[0].type, SyntheticEventType::Gesture);
    EXPECT_EQ(events[2].integerValueField(Platform::SyntheticEventScrollWheelEventScrollPhase), 1);
    int64_t pixels = 0;
    for (size_t k = 3; k < 15; ++k)
        pixels += events[k].integerValueField(Platform::SyntheticEventScrollWheelEventPointDeltaAxis1);
    EXPECT_EQ(pixels, 300);
    EXPECT_EQ(events[15].integerValueField(Platform::SyntheticEventScrollWheelEventScrollPhase), 4);

    // Again with a fast release: momentum clicks follow.
    recording->clear();
    records = {pan(21, {640, 300})};
    for (int k = 1; k <= 4; ++k) records.push_back(pan(22, {640, 300.0 + 25 * k}, {0, k == 4 ? 3.0 : 0}));
    records.push_back(pan(23, {640, 400}));
    send(records);
    // The momentum's begin, then its end once it ran out (the main loop runs its frames).
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            bool began = false;
            for (const auto& e : recording->events()) {
                began = began || momentum(e) == 1;
                if (began && momentum(e) == 3) return true;
            }
            return false;
        },
        10s));
    int64_t coasted = 0;
    for (const auto& e : recording->events())
        if (momentum(e) == 2) coasted += e.integerValueField(Platform::SyntheticEventScrollWheelEventPointDeltaAxis1);
    EXPECT_GT(coasted, 2 * XTestEventPoster::kPixelsPerWheelClick);
    // The clicks are posted already; a busy server may hand them over slowly. Then a last read
    // catches any beyond the count.
    const int expected = int((100 + coasted) / XTestEventPoster::kPixelsPerWheelClick);
    std::vector<SyntheticEvent> coasting;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (verticalClicks(coasting) < expected - 1 && std::chrono::steady_clock::now() < deadline) {
        const auto more = pointer->readEvents(100, 200ms);
        coasting.insert(coasting.end(), more.begin(), more.end());
    }
    const auto rest = pointer->readEvents(100, 300ms);
    coasting.insert(coasting.end(), rest.begin(), rest.end());
    EXPECT_NEAR(verticalClicks(coasting), expected, 1);
}

TEST_F(GestureEndToEnd, SpaceKeyPanAndLegacyPinchForADrawingApplication) {
    frontmost = "org.gimp.GIMP";
    Platform::Workspace::notificationCenter().post(Platform::Workspace::kWorkspaceDidActivateApplicationNotification);
    ASSERT_EQ(rendering->currentConfig()->debugLabel(), "GIMP");

    send({pan(21, {640, 400})});
    const auto spaceKeyPan = rendering->gestureUnits()[2];
    ASSERT_TRUE(runMainLoopUntil([&] { return spaceKeyPan->isGestureOpen(); }));
    std::this_thread::sleep_for(150ms);
    send({pan(22, {650, 400}), pan(22, {700, 420}), pan(23, {700, 420})});
    ASSERT_TRUE(recorded([](const SyntheticEvent& e) { return e.type == SyntheticEventType::KeyUp; }));
    const auto read = pointer->readEvents(4, 5s);
    std::vector<std::string> seen;
    for (const auto& e : read) seen.push_back(std::string(Platform::syntheticEventTypeName(e.type)));
    ASSERT_GE(read.size(), 3u);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "LeftMouseDown"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "LeftMouseUp"), 1);
    const auto down = std::find(seen.begin(), seen.end(), "LeftMouseDown") - seen.begin();
    EXPECT_EQ(read[size_t(down)].location, (Platform::Point{650, 400}));
    const auto spaceKeys = keys->readKeys(2, 5s);
    ASSERT_EQ(spaceKeys.size(), 2u);
    EXPECT_EQ(spaceKeys[0].keyName, "SPCE");
    EXPECT_TRUE(spaceKeys[0].press);
    EXPECT_FALSE(spaceKeys[1].press);
    EXPECT_EQ(xtest->pressedButtons(), 0u);

    // Legacy pinch: Control around one wheel click per step.
    QVEventStruct begin{};
    begin.header.type = QVEventPinchBeginType;
    begin.payload.pinch.pointA = norm({600, 400});
    begin.payload.pinch.pointB = norm({680, 400});
    begin.info.pinchInfo.scale = 1;
    QVEventStruct apart = begin;
    apart.header.type = QVEventPinchMovedType;
    apart.payload.pinch.pointA = norm({590, 400});
    apart.payload.pinch.pointB = norm({690, 400});
    QVEventStruct end = apart;
    end.header.type = QVEventPinchEndedType;
    send({begin, apart, end});
    ASSERT_TRUE(
        recorded([](const SyntheticEvent& e) { return e.type == SyntheticEventType::FlagsChanged && e.flags == 0; }));
    const auto control = keys->readKeys(2, 5s);
    ASSERT_EQ(control.size(), 2u);
    EXPECT_EQ(control[0].keyName, "LCTL");
    EXPECT_TRUE(control[0].press);
    EXPECT_FALSE(control[1].press);
    EXPECT_EQ(verticalClicks(pointer->readEvents(3, 2s)), 1);
}

TEST_F(GestureEndToEnd, SelectionGesturesMoveTheSelection) {
    int announced = 0;
    auto observation = Platform::NotificationCenter::defaultCenter().addObserver(
        QVScreenManagerScreenSelectionDidChangeNotification, nullptr,
        [&](const Platform::Notification&) { ++announced; });
    QVEventStruct move{};
    move.header.type = QVEventSelectionDidMove;
    move.payload.point = {0.25f, 0.25f};
    send({move});
    ASSERT_TRUE(runMainLoopUntil([&] { return announced == 1; }));
    EXPECT_EQ(manager.screenSelection()->frame(), Platform::makeRect(360, 0, 640, 400));
    for (const auto& unit : rendering->wicketUnits())
        if (unit != rendering->debugCursorUnit()) {
            EXPECT_EQ(unit->screenSelection(), manager.screenSelection());
        }
    QVEventStruct zoom{};
    zoom.header.type = QVEventSelectionZoom100;
    send({zoom});
    ASSERT_TRUE(runMainLoopUntil([&] { return announced == 2; }));
    EXPECT_EQ(manager.screenSelection()->frame().size, (Platform::Size{1024, 768}));
}

}  // namespace
