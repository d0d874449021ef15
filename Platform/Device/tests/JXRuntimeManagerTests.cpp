#include "JXTestSupport.h"

#include <Platform/Device/JXConstants.h>
#include <Platform/Device/JXDisplay.h>
#include <Platform/Device/JXFunctions.h>
#include <Platform/Device/JXSystemDisplayManager.h>
#include <QVTestSupport/LogLines.h>

namespace {

using Platform::makeRect;

std::optional<JXMonitor> deviceMonitor(const JXStateStore& store) { return JXDeviceCore::deviceMonitor(store); }

TEST_F(JXMemoryTest, EnableConfigureDisableWalksTheVirtualDisplayThroughTheScreens) {
    attachDriver();
    prepare();
    ASSERT_TRUE(enable(1366, 1024, false).isSuccess());
    ASSERT_TRUE(deviceMonitor(*store));
    EXPECT_EQ(deviceMonitor(*store)->rootRect, makeRect(3360, 0, 1366, 1024));
    EXPECT_TRUE(JXDisplay::isDeviceDisplayEnabled());
    const auto screen = JXDisplay::deviceDisplay()->screen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->frame(), makeRect(1440, -124, 1366, 1024));
    EXPECT_EQ(screen->vendorNumber(), JXDisplayCorvexCoVendorID);
    EXPECT_EQ(screen->displayNumber(), JXDisplay::deviceDisplayID());
    EXPECT_EQ(screen->backingScaleFactor(), 1);

    ASSERT_TRUE(configure(1366, 1024, true).isSuccess());
    const auto hidpi = JXDisplay::deviceDisplay()->screen();
    EXPECT_EQ(hidpi, screen);  // the same object, the same number
    EXPECT_EQ(hidpi->rootPixelRect(), makeRect(3360, 0, 2732, 2048));
    EXPECT_EQ(hidpi->backingScaleFactor(), 2);
    EXPECT_EQ(hidpi->frame(), makeRect(1440, -124, 1366, 1024));

    ASSERT_TRUE(jxRun(JXRuntimeManager::disableDisplay).isSuccess());
    EXPECT_FALSE(JXDisplay::isDeviceDisplayEnabled());
    EXPECT_EQ(JXDisplay::deviceDisplay()->screen(), nullptr);
    EXPECT_FALSE(screen->isAttached());
    EXPECT_EQ(Platform::Screen::screens().size(), 3u);
    // Off already: still a success.
    EXPECT_TRUE(jxRun(JXRuntimeManager::disableDisplay).isSuccess());
}

// The display's EDID describes its panel (twice its points) at either scale; HiDPI comes only
// with the driver's offer for that panel, and without one the display stays at scale 1.
TEST_F(JXMemoryTest, HiDPIOnlyWhereTheDriverOffersTheTabletsPanel) {
    const std::string notOffered = "HiDPI is not offered, the display stays at scale 1: the display driver is not loaded";
    const int linesBefore = qv_test::logLinesEndingWith(notOffered);
    prepare();
    ASSERT_TRUE(enable(1366, 1024, true).isSuccess());
    EXPECT_EQ(deviceMonitor(*store)->rootRect, makeRect(3360, 0, 1366, 1024));
    EXPECT_EQ(JXDisplay::deviceDisplay()->screen()->backingScaleFactor(), 1);
    EXPECT_EQ(store->monitorEDID(JXDeviceDisplayMonitorName), JXDeviceDisplayEDID(2732, 2048));
    EXPECT_EQ(JXRecords::displayConfig(*store)->retina(), false);
    ASSERT_TRUE(configure(1366, 1024, true).isSuccess());
    EXPECT_EQ(deviceMonitor(*store)->rootRect, makeRect(3360, 0, 1366, 1024));
    EXPECT_EQ(qv_test::logLinesEndingWith(notOffered), linesBefore + 2);

    // The driver attaches to the display already on; configure waits for its offer.
    attachDriver();
    ASSERT_TRUE(configure(1366, 1024, true).isSuccess());
    EXPECT_EQ(deviceMonitor(*store)->rootRect, makeRect(3360, 0, 2732, 2048));
    EXPECT_EQ(JXDisplay::deviceDisplay()->screen()->backingScaleFactor(), 2);
    EXPECT_EQ(store->monitorEDID(JXDeviceDisplayMonitorName), JXDeviceDisplayEDID(2732, 2048));
    EXPECT_EQ(JXRecords::displayConfig(*store)->retina(), true);
    EXPECT_TRUE(JXKextIsDriverLoaded());

    // Another size: the offer for the old panel does not count; the driver offers the new one.
    ASSERT_TRUE(configure(1024, 768, true).isSuccess());
    EXPECT_EQ(deviceMonitor(*store)->rootRect, makeRect(3360, 0, 2048, 1536));
    EXPECT_EQ(qv_test::logLinesEndingWith(notOffered), linesBefore + 2);

    // Scale 1 asked for: no wait, no line.
    ASSERT_TRUE(configure(1366, 1024, false).isSuccess());
    EXPECT_EQ(deviceMonitor(*store)->rootRect, makeRect(3360, 0, 1366, 1024));
}

TEST_F(JXMemoryTest, RefusedRequestsDefineNothing) {
    struct Case {
        const char* name;
        std::function<void(JXDeviceSimulator&)> setUp;
        uint16_t width, height;
        long code;
    };
    const auto validate = [](JXDeviceSimulator&) { ASSERT_TRUE(jxRun(JXRuntimeManager::validateDevice).isSuccess()); };
    const Case cases[] = {
        {"no device", [](JXDeviceSimulator&) {}, 1366, 1024, JXDeviceErrorNoDevice},
        {"before validate", [](JXDeviceSimulator& d) { d.plug(2); }, 1366, 1024, JXDeviceErrorNotValidated},
        {"before workspace", [&](JXDeviceSimulator& d) { d.plug(2); validate(d); }, 1366, 1024, JXDeviceErrorNoWorkspace},
        {"validated before a replug",
         [&](JXDeviceSimulator& d) {
             d.plug(2);
             validate(d);
             ASSERT_TRUE(jxRun(JXRuntimeManager::workspaceSetup).isSuccess());
             d.plug(2);
         },
         1366, 1024, JXDeviceErrorNotValidated},
        {"zero width", [&](JXDeviceSimulator&) { prepare(); }, 0, 1024, JXDeviceErrorInvalidConfig},
        {"zero height", [&](JXDeviceSimulator&) { prepare(); }, 1366, 0, JXDeviceErrorInvalidConfig},
        // Right of the rightmost screen at x 3360, 3041 points do not fit a 6400-pixel root.
        {"too wide", [&](JXDeviceSimulator&) { prepare(); }, 3041, 1024, JXDeviceErrorDoesNotFit},
        {"too tall", [&](JXDeviceSimulator&) { prepare(); }, 1366, 2401, JXDeviceErrorDoesNotFit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        store = std::make_shared<JXMemoryStateStore>(fake, Platform::Size{6400, 2400}, Platform::Size{6400, 2400});
        device = JXDeviceSimulator(store);
        SetUp();
        c.setUp(device);
        const JXResult result = enable(c.width, c.height, false);
        EXPECT_FALSE(result.isSuccess());
        ASSERT_TRUE(result.error());
        EXPECT_EQ(result.error()->domain, JXDeviceErrorDomain);
        EXPECT_EQ(result.error()->code, c.code);
        EXPECT_FALSE(deviceMonitor(*store));
        EXPECT_EQ(store->rootSize(), (Platform::Size{6400, 2400}));
        EXPECT_EQ(JXDisplay::deviceDisplay()->screen(), nullptr);
    }
}

TEST_F(JXMemoryTest, ValidationNeedsADeviceWithSupportedFirmware) {
    EXPECT_EQ(jxRun(JXRuntimeManager::validateDevice).error()->code, JXDeviceErrorNoDevice);
    device.plug(1);
    device.setFirmwareSupported(false);
    const JXResult result = jxRun(JXRuntimeManager::validateDevice);
    ASSERT_TRUE(result.error());
    EXPECT_EQ(result.error()->domain, JXDeviceErrorDomain);
    EXPECT_EQ(result.error()->code, 6);
    EXPECT_EQ(jxRun(JXRuntimeManager::workspaceSetup).error()->code, JXDeviceErrorNotValidated);
    EXPECT_EQ(configure(1366, 1024, false).error()->code, JXDeviceErrorDisplayOff);
}

TEST_F(JXMemoryTest, EnablingWhenOnSetsTheDisplayAnew) {
    attachDriver();
    prepare();
    ASSERT_TRUE(enable(1366, 1024, false).isSuccess());
    const auto screen = JXDisplay::deviceDisplay()->screen();
    ASSERT_TRUE(enable(1024, 768, true).isSuccess());
    EXPECT_EQ(deviceMonitor(*store)->rootRect, makeRect(3360, 0, 2048, 1536));
    EXPECT_EQ(JXDisplay::deviceDisplay()->screen(), screen);
    EXPECT_EQ(screen->frame(), makeRect(1440, -124 + 1024 - 768, 1024, 768));
}

TEST_F(JXMemoryTest, TheRootGrowsWhereAllowedAndShrinksBackOnDisable) {
    // Just the size of the three screens.
    store = std::make_shared<JXMemoryStateStore>(fake, Platform::Size{3360, 1924}, Platform::Size{6400, 2400});
    device = JXDeviceSimulator(store);
    JXSetStateStore(store);
    attachDriver();
    prepare();
    ASSERT_TRUE(configure(1366, 1024, false).error());
    ASSERT_TRUE(enable(1366, 1024, true).isSuccess());
    EXPECT_EQ(store->rootSize(), (Platform::Size{3360 + 2732, 2048}));
    ASSERT_TRUE(jxRun(JXRuntimeManager::disableDisplay).isSuccess());
    EXPECT_EQ(store->rootSize(), (Platform::Size{3360, 1924}));
}

TEST_F(JXMemoryTest, CompletionsRunOnceOnTheFrameworkThreadAfterTheCallReturned) {
    prepare();
    std::atomic<int> calls{0}, nestedCalls{0};
    std::atomic<bool> sawScreen{false}, onFrameworkThread{false}, nestedAfterReturn{false};
    const auto config = JXDisplayConfig::displayConfigWithWidthHeightRetina(1366, 1024, false);
    JXRuntimeManager::enableDisplayWithConfigCompletion(config, [&](const JXResult& result) {
        EXPECT_TRUE(result.isSuccess());
        sawScreen = JXDisplay::deviceDisplay()->screen() != nullptr;
        onFrameworkThread = !Platform::isMainThread() && Platform::currentThreadName() == "JXRuntime";
        // Called from the framework thread itself, a completion still waits for the call's return.
        auto returned = std::make_shared<bool>(false);
        JXRuntimeManager::workspaceSetup([&, returned](const JXResult&) {
            nestedAfterReturn = *returned;
            nestedCalls.fetch_add(1);
        });
        *returned = true;
        calls.fetch_add(1);
    });
    ASSERT_TRUE(runMainLoopUntil([&] { return calls.load() == 1 && nestedCalls.load() == 1; }));
    // A later operation's completion comes after: the first cannot be called again meanwhile.
    jxRun(JXRuntimeManager::disableDisplay);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(nestedCalls.load(), 1);
    EXPECT_TRUE(nestedAfterReturn.load());
    EXPECT_TRUE(sawScreen.load());
    EXPECT_TRUE(onFrameworkThread.load());
}

TEST_F(JXMemoryTest, ObserversHearPlugErrorsAndUnplugOnTheMainThreadAfterTheDisplayWent) {
    auto observer = std::make_shared<JXRecordingObserver>();
    auto gone = std::make_shared<JXRecordingObserver>();
    JXManager::sharedManager().addObserver(observer);
    JXManager::sharedManager().addObserver(gone);
    gone.reset();  // held weakly: never called once released
    prepare();
    ASSERT_TRUE(runMainLoopUntil([&] { return observer->heard.size() == 1; }));
    EXPECT_EQ(JXManager::sharedManager().activeDeviceProxy()->identity(), 2);
    ASSERT_TRUE(enable(1366, 1024, false).isSuccess());
    device.raiseCriticalError(42, "Link lost");
    ASSERT_TRUE(runMainLoopUntil([&] { return observer->heard.size() == 2; }));
    device.unplug();
    ASSERT_TRUE(runMainLoopUntil([&] { return observer->heard.size() == 3; }));
    EXPECT_EQ(observer->heard, (std::vector<std::string>{"plug 2", "critical", "unplug"}));
    EXPECT_EQ(observer->errors.at(0).code, 42);
    EXPECT_EQ(observer->errors.at(0).description, "Link lost");
    EXPECT_FALSE(observer->displayOnAtUnplug);
    EXPECT_FALSE(observer->offMainThread);
    EXPECT_EQ(JXManager::sharedManager().activeDeviceProxy(), nullptr);
    JXManager::sharedManager().removeObserver(observer);
    device.plug(1);
    Platform::RunLoop::main().runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(observer->heard.size(), 3u);
}

TEST_F(JXMemoryTest, AnUnplugWhileOnRemovesTheDisplayBeforeObserversHear) {
    auto observer = std::make_shared<JXRecordingObserver>();
    JXManager::sharedManager().addObserver(observer);
    prepare();
    ASSERT_TRUE(enable(1366, 1024, false).isSuccess());
    // The device goes away without its side taking the display down: the framework does.
    store->updateNumbers(JXRecords::Device, [](std::vector<uint32_t>& values) { values.at(1) = 0; });
    ASSERT_TRUE(runMainLoopUntil([&] { return observer->heard.size() == 2; }));
    EXPECT_EQ(observer->heard.back(), "unplug");
    EXPECT_FALSE(observer->displayOnAtUnplug);
    JXManager::sharedManager().removeObserver(observer);
}

TEST_F(JXMemoryTest, AnObserverAddedWhilePluggedHearsThePlugOnce) {
    device.plug(1);
    auto early = std::make_shared<JXRecordingObserver>();
    JXManagerRemote::sharedRemote().addObserver(early);
    auto late = std::make_shared<JXRecordingObserver>();
    JXManagerRemote::sharedRemote().addObserver(late);
    ASSERT_TRUE(runMainLoopUntil([&] { return early->heard.size() == 1 && late->heard.size() == 1; }));
    Platform::RunLoop::main().runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(early->heard, (std::vector<std::string>{"plug 1"}));
    EXPECT_EQ(late->heard, (std::vector<std::string>{"plug 1"}));
    JXManagerRemote::sharedRemote().removeObserver(early);
    JXManagerRemote::sharedRemote().removeObserver(late);
}

TEST_F(JXMemoryTest, SynchronousDisableFromTheManager) {
    prepare();
    ASSERT_TRUE(enable(1366, 1024, false).isSuccess());
    EXPECT_TRUE(JXManager::sharedManager().disableDisplay().isSuccess());
    EXPECT_FALSE(JXDisplay::isDeviceDisplayEnabled());
    EXPECT_EQ(JXDisplay::deviceDisplay()->screen(), nullptr);
}

TEST_F(JXMemoryTest, SystemDisplaysListTheScreensAndMirroringLaysTheDisplayOverAnother) {
    prepare();
    ASSERT_TRUE(enable(1366, 1024, false).isSuccess());
    auto& manager = JXSystemDisplayManager::sharedInstance();
    const auto displays = manager.availableDisplays();
    ASSERT_EQ(displays.size(), 4u);
    EXPECT_EQ(displays[0]->name(), "FIRST");
    EXPECT_EQ(displays[0]->bounds(), makeRect(0, 0, 1440, 900));
    EXPECT_EQ(displays[1]->bounds(), makeRect(-1920, 0, 1920, 1080));
    const auto nexel = manager.nexelDisplay();
    ASSERT_TRUE(nexel);
    EXPECT_EQ(nexel->identifier().integer(), JXDisplay::deviceDisplayID());
    EXPECT_EQ(nexel->vendorID(), JXDisplayCorvexCoVendorID);
    EXPECT_EQ(nexel->bounds(), makeRect(1440, 0, 1366, 1024));
    EXPECT_FALSE(nexel->isMirroring());

    manager.batchChanges([&](JXDisplayChangeBatch& batch) {
        batch.mirrorDisplaysWithPrimary({nexel->identifier()}, displays[0]->identifier());
    });
    ASSERT_TRUE(manager.nexelDisplay());
    EXPECT_TRUE(manager.nexelDisplay()->isMirroring());
    EXPECT_TRUE(manager.availableDisplays()[0]->isMirroring());
    EXPECT_EQ(manager.nexelDisplay()->bounds(), makeRect(0, 0, 1440, 900));

    manager.batchChanges([&](JXDisplayChangeBatch& batch) { batch.mirrorDisplaysWithPrimary({nexel->identifier()}, {}); });
    EXPECT_FALSE(manager.nexelDisplay()->isMirroring());
    EXPECT_EQ(manager.nexelDisplay()->bounds(), makeRect(1440, 0, 1366, 1024));
}

TEST(JXDeviceDisplayEDIDTest, IsAValidBlockOfTheMaker) {
    const auto edid = JXDeviceDisplayEDID(2732, 2048);
    ASSERT_EQ(edid.size(), 128u);
    EXPECT_EQ(Platform::Display::vendorNumberFromEDID(edid), JXDisplayCorvexCoVendorID);
    unsigned sum = 0;
    for (uint8_t b : edid) sum += b;
    EXPECT_EQ(sum % 256, 0u);
    // The preferred timing's active size.
    EXPECT_EQ(edid[56] | ((edid[58] >> 4) << 8), 2732);
    EXPECT_EQ(edid[59] | ((edid[61] >> 4) << 8), 2048);
}

}  // namespace

namespace {

// Records another client wrote badly: short ones read with defaults, long ones cut, odd values
// taken as they are without harm.
TEST(JXRecordsTest, MalformedRecordsReadSafely) {
    struct Case {
        const char* name;
        std::vector<uint32_t> device;
        JXDeviceState expected;
    };
    const Case cases[] = {
        {"absent", {}, JXDeviceState{0, false, 2, true}},
        {"plug number only", {5}, JXDeviceState{5, false, 2, true}},
        {"no firmware field", {3, 1, 1}, JXDeviceState{3, true, 1, true}},
        {"any non-zero is true", {1, 77, 2, 0}, JXDeviceState{1, true, 2, false}},
        {"extra fields", {2, 1, 1, 1, 9, 9, 9}, JXDeviceState{2, true, 1, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto state = JXRecords::deviceFromNumbers(c.device);
        EXPECT_EQ(state.plugNumber, c.expected.plugNumber);
        EXPECT_EQ(state.plugged, c.expected.plugged);
        EXPECT_EQ(state.identity, c.expected.identity);
        EXPECT_EQ(state.firmwareSupported, c.expected.firmwareSupported);
    }
    JXMemoryStateStore store(nullptr, {}, {});
    store.setNumbers(JXRecords::Display, {1366, 1024});
    EXPECT_FALSE(JXRecords::displayConfig(store));
    store.setNumbers(JXRecords::Display, {70000, 1024, 1});
    ASSERT_TRUE(JXRecords::displayConfig(store));
    EXPECT_EQ(JXRecords::displayConfig(store)->width(), static_cast<uint16_t>(70000));
    store.setNumbers(JXRecords::Critical, {3});
    EXPECT_EQ(JXRecords::criticalError(store).count, 3u);
    EXPECT_EQ(JXRecords::criticalError(store).error.code, 0);
    store.setNumbers(JXRecords::Critical, {4, 0xffffffffu});
    EXPECT_EQ(JXRecords::criticalError(store).error.code, -1);
    // Without displays nothing can be enabled, and nothing breaks.
    EXPECT_FALSE(JXDeviceCore::deviceMonitor(store));
}

}  // namespace
