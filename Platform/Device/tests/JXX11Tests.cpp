// The framework on a private X server: the state lives on the server, so the injector tool (a
// process of its own) plugs and unplugs and reads what the framework did.
#include "JXTestSupport.h"

#include <Platform/Device/JXConstants.h>
#include <Platform/Device/JXDisplay.h>
#include <Platform/Device/JXFunctions.h>
#include <Platform/Device/JXX11StateStore.h>
#include <Platform/Display/X11DisplayBackend.h>
#include <Platform/Display/XvfbServer.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <map>
#include <cstdio>
#include <sstream>
#include <thread>

namespace {

using Platform::makeRect;

// Runs jx-inject on the server; its output's lines, or nullopt when it failed.
std::optional<std::vector<std::string>> inject(const std::string& display, const std::vector<std::string>& args) {
    std::string command = std::string("'") + JX_INJECT_PATH + "' -display " + display;
    for (const auto& a : args) command += " '" + a + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    std::array<char, 512> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
    const int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The status line that starts with key, as another process reads it from the server.
std::string status(const std::string& display, const std::string& key) {
    const auto lines = inject(display, {"status"});
    if (!lines) return "(jx-inject failed)";
    for (const auto& line : *lines)
        if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
    return "(no " + key + ")";
}

// Sets an output-less monitor on the server.
void setTestMonitor(::Display* c, Window root, const char* name, Platform::Rect rect, bool primary) {
    XRRMonitorInfo* info = XRRAllocateMonitor(c, 0);
    info->name = XInternAtom(c, name, False);
    info->x = static_cast<int>(rect.origin.x);
    info->y = static_cast<int>(rect.origin.y);
    info->width = static_cast<int>(rect.size.width);
    info->height = static_cast<int>(rect.size.height);
    info->mwidth = info->width / 4;
    info->mheight = info->height / 4;
    info->primary = primary;
    XRRSetMonitor(c, root, info);
    XFree(info);
}

class JXX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
        server = std::make_unique<Platform::Testing::XvfbServer>(std::chrono::seconds(20), "6400x2400x24");
        ASSERT_FALSE(server->displayName().empty());
        display = server->displayName();
        arrangeMonitors();
        backend = Platform::Display::X11DisplayBackend::open(display);
        ASSERT_TRUE(backend);
        Platform::Display::setBackend(backend);
        Platform::Screen::refresh();
        store = JXX11StateStore::open(display);
        ASSERT_TRUE(store);
        JXSetStateStore(store);
    }
    void TearDown() override {
        driver.reset();
        driverStore.reset();
        JXDeviceCore::shared().performAndWait([](JXStateStore&) { return JXResult::success(); });
        Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
        JXSetStateStore(std::make_shared<JXMemoryStateStore>(nullptr, Platform::Size{}, Platform::Size{}));
        Platform::Display::setBackend(nullptr);
        backend.reset();
        store.reset();
    }

    // The server's own output switched off; FIRST (primary), LEFT and BELOW as monitors.
    void arrangeMonitors() {
        ::Display* c = XOpenDisplay(display.c_str());
        ASSERT_TRUE(c);
        const Window root = DefaultRootWindow(c);
        XRRScreenResources* resources = XRRGetScreenResources(c, root);
        ASSERT_TRUE(resources);
        for (int i = 0; i < resources->ncrtc; ++i) {
            XRRSetCrtcConfig(c, resources, resources->crtcs[i], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
        }
        XRRFreeScreenResources(resources);
        const struct {
            const char* name;
            int x, y, w, h;
            bool primary;
        } monitors[] = {{"FIRST", 1920, 0, 1440, 900, true}, {"LEFT", 0, 0, 1920, 1080, false},
                        {"BELOW", 1920, 900, 1280, 1024, false}};
        for (const auto& m : monitors) setTestMonitor(c, root, m.name, makeRect(m.x, m.y, m.w, m.h), m.primary);
        XSync(c, False);
        XCloseDisplay(c);
    }

    // The display driver's logic on a connection of its own, as its program runs it.
    void attachDriver() {
        driverStore = JXX11StateStore::open(display);
        ASSERT_TRUE(driverStore);
        driver = std::make_unique<NexelViewDriverHost>(driverStore, 4242);
        ASSERT_EQ(driver->start(), NexelViewDriverHost::Start::Started);
    }
    void prepare() {
        ASSERT_TRUE(inject(display, {"plug", "2"}));
        ASSERT_TRUE(jxRun(JXRuntimeManager::validateDevice).isSuccess());
        ASSERT_TRUE(jxRun(JXRuntimeManager::workspaceSetup).isSuccess());
    }
    static JXResult enable(uint16_t w, uint16_t h, bool retina) {
        const auto config = JXDisplayConfig::displayConfigWithWidthHeightRetina(w, h, retina);
        return jxRun([&](auto c) { JXRuntimeManager::enableDisplayWithConfigCompletion(config, std::move(c)); });
    }

    std::unique_ptr<Platform::Testing::XvfbServer> server;
    std::string display;
    std::shared_ptr<Platform::Display::X11DisplayBackend> backend;
    std::shared_ptr<JXX11StateStore> store;
    std::shared_ptr<JXX11StateStore> driverStore;
    std::unique_ptr<NexelViewDriverHost> driver;
};

TEST_F(JXX11Test, TheVirtualDisplayOnTheServerAsAnotherProcessSeesIt) {
    auto observer = std::make_shared<JXRecordingObserver>();
    JXManager::sharedManager().addObserver(observer);
    attachDriver();
    prepare();
    ASSERT_TRUE(runMainLoopUntil([&] { return observer->heard.size() == 1; }));
    EXPECT_EQ(observer->heard[0], "plug 2");
    EXPECT_EQ(status(display, "plugged"), "yes");

    ASSERT_TRUE(enable(1366, 1024, false).isSuccess());
    EXPECT_EQ(status(display, "display"), "{{3360, 0}, {1366, 1024}} scale 1");
    const auto screen = JXDisplay::deviceDisplay()->screen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->frame(), makeRect(1440, -124, 1366, 1024));
    EXPECT_EQ(screen->vendorNumber(), JXDisplayCorvexCoVendorID);

    const auto hidpi = JXDisplayConfig::displayConfigWithWidthHeightRetina(1366, 1024, true);
    const JXResult configured =
        jxRun([&](auto c) { JXRuntimeManager::configureDisplayWithConfigCompletion(hidpi, std::move(c)); });
    ASSERT_TRUE(configured.isSuccess()) << configured.description();
    EXPECT_EQ(status(display, "display"), "{{3360, 0}, {2732, 2048}} scale 2");
    EXPECT_EQ(JXDisplay::deviceDisplay()->screen(), screen);
    EXPECT_EQ(screen->displayNumber(), JXDisplay::deviceDisplayID());
    EXPECT_EQ(screen->backingScaleFactor(), 2);
    EXPECT_EQ(screen->frame(), makeRect(1440, -124, 1366, 1024));
    EXPECT_EQ(screen->rootPixelRect(), makeRect(3360, 0, 2732, 2048));

    ASSERT_TRUE(jxRun(JXRuntimeManager::disableDisplay).isSuccess());
    EXPECT_EQ(status(display, "display"), "off");
    EXPECT_FALSE(screen->isAttached());
    EXPECT_EQ(JXDisplay::deviceDisplay()->screen(), nullptr);

    // The injector unplugs while the display is on: it is gone before observers hear.
    ASSERT_TRUE(enable(1366, 1024, false).isSuccess());
    ASSERT_TRUE(inject(display, {"critical", "7", "Overheated"}));
    ASSERT_TRUE(runMainLoopUntil([&] { return observer->heard.size() == 2; }));
    EXPECT_EQ(observer->errors.at(0).description, "Overheated");
    ASSERT_TRUE(inject(display, {"unplug"}));
    ASSERT_TRUE(runMainLoopUntil([&] { return observer->heard.size() == 3; }));
    EXPECT_EQ(observer->heard.back(), "unplug");
    EXPECT_FALSE(observer->displayOnAtUnplug);
    EXPECT_EQ(status(display, "plugged"), "no");
    JXManager::sharedManager().removeObserver(observer);
}

TEST_F(JXX11Test, TheRootGrowsWithinTheServersRangeAndRefusalsDefineNothing) {
    ASSERT_TRUE(store->setRootSize({3360, 1924}));
    attachDriver();
    prepare();
    // 3041 points right of x 3360 do not fit 6400 pixels; nothing is defined, the root stays.
    const JXResult tooWide = enable(3041, 1024, false);
    ASSERT_TRUE(tooWide.error());
    EXPECT_EQ(tooWide.error()->code, JXDeviceErrorDoesNotFit);
    EXPECT_EQ(status(display, "display"), "off");
    EXPECT_EQ(store->rootSize(), (Platform::Size{3360, 1924}));

    ASSERT_TRUE(enable(1366, 1024, true).isSuccess());
    EXPECT_EQ(store->rootSize(), (Platform::Size{6092, 2048}));
    ASSERT_TRUE(JXDisplay::deviceDisplay()->screen());
    EXPECT_EQ(JXDisplay::deviceDisplay()->screen()->frame(), makeRect(1440, -124, 1366, 1024));
    ASSERT_TRUE(jxRun(JXRuntimeManager::disableDisplay).isSuccess());
    EXPECT_EQ(store->rootSize(), (Platform::Size{3360, 1924}));
    EXPECT_EQ(status(display, "root"), "{3360, 1924}");
}

TEST_F(JXX11Test, RecordsAreSharedAndBoundedAcrossClients) {
    ASSERT_TRUE(inject(display, {"firmware", "unsupported"}));
    ASSERT_TRUE(inject(display, {"driver", "loaded"}));
    EXPECT_FALSE(JXRecords::device(*store).firmwareSupported);
    EXPECT_TRUE(JXKextIsDriverLoaded());
    // A record another client made too long is cut, not trusted.
    store->setNumbers("LONG", std::vector<uint32_t>(1000, 7));
    EXPECT_EQ(store->numbers("LONG").size(), 64u);
    store->setText("TEXT", std::string(10000, 'x'));
    EXPECT_EQ(store->text("TEXT").size(), 4096u);
    EXPECT_FALSE(inject(display, {"plug", "9"}));
}

}  // namespace

namespace {

// Replaces the server's monitors: LEFT and BELOW go, FIRST moves to the root's origin, RIGHT
// comes beside it, and the server's own output shows a 1024 × 768 mode right of RIGHT (an
// output's automatic monitor, named after the output); false when the server has no output or
// refuses the mode.
bool arrangeAtOrigin(const std::string& display, std::string* outputName) {
    ::Display* c = XOpenDisplay(display.c_str());
    if (!c) return false;
    const Window root = DefaultRootWindow(c);
    for (const char* name : {"LEFT", "BELOW", "FIRST"}) XRRDeleteMonitor(c, root, XInternAtom(c, name, False));
    setTestMonitor(c, root, "FIRST", makeRect(0, 0, 1440, 900), true);
    setTestMonitor(c, root, "RIGHT", makeRect(1440, 0, 1280, 1024), false);
    bool shown = false;
    XRRScreenResources* resources = XRRGetScreenResources(c, root);
    if (resources && resources->noutput > 0 && resources->ncrtc > 0) {
        char modeName[] = "1024x768";
        XRRModeInfo* mode = XRRAllocModeInfo(modeName, sizeof modeName - 1);
        mode->width = 1024;
        mode->height = 768;
        mode->hTotal = 1024;
        mode->vTotal = 768;
        mode->dotClock = 1024UL * 768 * 60;
        const RRMode id = XRRCreateMode(c, root, mode);
        XRRFreeModeInfo(mode);
        RROutput output = resources->outputs[0];
        XRRAddOutputMode(c, output, id);
        shown = XRRSetCrtcConfig(c, resources, resources->crtcs[0], CurrentTime, 2720, 0, id, RR_Rotate_0, &output, 1) ==
                RRSetConfigSuccess;
        if (XRROutputInfo* info = XRRGetOutputInfo(c, resources, output)) {
            *outputName = info->name;
            XRRFreeOutputInfo(info);
        }
    }
    if (resources) XRRFreeScreenResources(resources);
    XSync(c, False);
    XCloseDisplay(c);
    return shown;
}

std::map<std::string, Platform::Rect> serverMonitors(const JXStateStore& store) {
    std::map<std::string, Platform::Rect> found;
    for (const auto& m : store.monitors()) found[m.name] = m.rootRect;
    return found;
}

TEST_F(JXX11Test, LeftAndAboveAFirstScreenAtTheOriginMoveTheServersMonitors) {
    std::string output;
    ASSERT_TRUE(arrangeAtOrigin(display, &output));
    const std::map<std::string, Platform::Rect> desktop = {
        {"FIRST", makeRect(0, 0, 1440, 900)}, {"RIGHT", makeRect(1440, 0, 1280, 1024)}, {output, makeRect(2720, 0, 1024, 768)}};
    ASSERT_EQ(serverMonitors(*store), desktop);
    ASSERT_TRUE(store->setRootSize({3744, 1024}));
    prepare();
    ASSERT_TRUE(enable(1366, 1024, false).isSuccess());
    const auto moveTo = [](double x, double y) {
        return JXDeviceCore::shared().performAndWait(
            [x, y](JXStateStore& s) { return JXDeviceCore::moveTo(s, Platform::Point{x, y}); });
    };
    const auto shifted = [&](double dx, double dy) {
        auto layout = desktop;
        for (auto& [name, rect] : layout) rect.origin = Platform::Point{rect.origin.x + dx, rect.origin.y + dy};
        layout[JXDeviceDisplayMonitorName] = makeRect(0, 0, 1366, 1024);
        return layout;
    };

    // Left, tops aligned: the display at 0, every other monitor (the output's one by its CRTC)
    // 1366 pixels right, as another client reads it.
    const JXResult left = moveTo(-1366, 0);
    ASSERT_TRUE(left.isSuccess()) << left.description();
    EXPECT_EQ(status(display, "display"), "{{0, 0}, {1366, 1024}} scale 1");
    EXPECT_EQ(serverMonitors(*store), shifted(1366, 0));
    EXPECT_EQ(status(display, "root"), "{5110, 1024}");
    // Above: the room on the left goes back, the root shrinks to what is used.
    ASSERT_TRUE(moveTo(0, -1024).isSuccess());
    EXPECT_EQ(serverMonitors(*store), shifted(0, 1024));
    EXPECT_EQ(status(display, "root"), "{3744, 2048}");
    // Off: everything where the desktop put it.
    ASSERT_TRUE(jxRun(JXRuntimeManager::disableDisplay).isSuccess());
    EXPECT_EQ(serverMonitors(*store), desktop);
    EXPECT_EQ(status(display, "root"), "{3744, 1024}");
}

}  // namespace

namespace {

// Writes the "EDID" property of the server's first output as the kernel publishes a plugged
// display's (8-bit INTEGER items, or 32-bit ones when told); nullopt bytes delete it. False when
// the server has no output or refused.
bool writeOutputEDID(const std::string& display, const std::optional<std::vector<uint8_t>>& bytes, int format = 8) {
    ::Display* c = XOpenDisplay(display.c_str());
    if (!c) return false;
    XRRScreenResources* resources = XRRGetScreenResources(c, DefaultRootWindow(c));
    const bool hasOutput = resources && resources->noutput > 0;
    if (hasOutput) {
        const RROutput output = resources->outputs[0];
        const Atom edid = XInternAtom(c, RR_PROPERTY_RANDR_EDID, False);
        if (!bytes) {
            XRRDeleteOutputProperty(c, output, edid);
        } else if (format == 32) {
            std::vector<long> items(bytes->begin(), bytes->end());
            XRRChangeOutputProperty(c, output, edid, XA_INTEGER, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(items.data()), int(items.size()));
        } else {
            XRRChangeOutputProperty(c, output, edid, XA_INTEGER, 8, PropModeReplace, bytes->data(), int(bytes->size()));
        }
    }
    if (resources) XRRFreeScreenResources(resources);
    XSync(c, False);
    XCloseDisplay(c);
    return hasOutput;
}

// The server's output carries EDIDs as a machine's connector does when a display is plugged.
TEST_F(JXX11Test, AnOutputWhoseEDIDCarriesTheDevicesVendorIsAPluggedDevice) {
    auto observer = std::make_shared<JXRecordingObserver>();
    JXManager::sharedManager().addObserver(observer);
    const auto deviceEDID = JXDeviceDisplayEDID(1366, 1024);
    auto otherVendor = deviceEDID;
    otherVendor[8] = 0x4c;
    auto noHeader = deviceEDID;
    noHeader[0] = 0x6c;
    std::vector<uint8_t> garbage(65536);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = i % 2 ? 0x58 : 0x69;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int format;
    } notTheDevice[] = {
        {"another vendor", otherVendor, 8},
        {"truncated", {deviceEDID.begin(), deviceEDID.begin() + 100}, 8},
        {"no header", noHeader, 8},
        {"32-bit items", deviceEDID, 32},
        {"empty", {}, 8},
        {"64 KiB of vendor bytes", garbage, 8},
    };
    for (const auto& c : notTheDevice) {
        ASSERT_TRUE(writeOutputEDID(display, c.bytes, c.format)) << c.name;
        EXPECT_TRUE(store->deviceOutputs().empty()) << c.name;
    }
    // Nothing was plugged: a critical error raised after them is all observers hear.
    ASSERT_TRUE(inject(display, {"critical", "1", "after the outputs"}));
    ASSERT_TRUE(runMainLoopUntil([&] { return !observer->heard.empty(); }));
    EXPECT_EQ(observer->heard, std::vector<std::string>{"critical"});
    EXPECT_EQ(status(display, "plugged"), "no");

    // The device's EDID: a plugged device, once, however often the output's EDID is written.
    const std::string plugged = "plug " + std::to_string(JXHostNativeIdentity());
    ASSERT_TRUE(writeOutputEDID(display, deviceEDID));
    ASSERT_TRUE(runMainLoopUntil([&] { return observer->heard.size() == 2; }));
    EXPECT_EQ(observer->heard.back(), plugged);
    EXPECT_EQ(store->deviceOutputs().size(), 1u);
    ASSERT_TRUE(writeOutputEDID(display, deviceEDID));
    ASSERT_TRUE(inject(display, {"critical", "2", "after the rewrite"}));
    ASSERT_TRUE(runMainLoopUntil([&] { return observer->heard.size() >= 3; }));
    EXPECT_EQ(observer->heard, (std::vector<std::string>{"critical", plugged, "critical"}));
    EXPECT_EQ(status(display, "plugged"), "yes");

    // The EDID deleted: unplugged, as another process reads it.
    ASSERT_TRUE(writeOutputEDID(display, std::nullopt));
    ASSERT_TRUE(runMainLoopUntil([&] { return observer->heard.size() == 4; }));
    EXPECT_EQ(observer->heard.back(), "unplug");
    EXPECT_EQ(status(display, "plugged"), "no");
    JXManager::sharedManager().removeObserver(observer);
}

// A store on an X server of its own, noting when its connection is lost; no store when the
// server did not start.
struct StoreOnOwnServer {
    std::unique_ptr<Platform::Testing::XvfbServer> server = std::make_unique<Platform::Testing::XvfbServer>();
    std::shared_ptr<JXX11StateStore> store =
        server->displayName().empty() ? nullptr : JXX11StateStore::open(server->displayName());
    std::atomic<bool> lost{false};
    StoreOnOwnServer() {
        if (store) store->setConnectionLostHandler([this] { lost = true; });
    }
};

// Once its watcher saw the server go, the store sends nothing more: every call fails or reads
// empty at once (libX11 can hang in a request after the loss), and the store closes.
TEST(JXX11ServerLoss, AfterTheServerGoesEveryCallFailsAtOnceAndTheStoreCloses) {
    if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    StoreOnOwnServer own;
    ASSERT_TRUE(own.store);
    auto& server = own.server;
    auto& store = own.store;
    auto& lost = own.lost;
    store->setChangeHandler([] {});
    ASSERT_TRUE(store->setNumbers(JXRecords::DriverMarker, {7}));
    server.reset();
    ASSERT_TRUE(runMainLoopUntil([&] { return lost.load(); }));

    EXPECT_FALSE(store->setNumbers(JXRecords::DriverMarker, {}));
    EXPECT_FALSE(store->updateNumbers(JXRecords::Driver, [](std::vector<uint32_t>& v) { v = {1}; }).has_value());
    EXPECT_FALSE(store->setBytes("attributes", {1, 2, 3}));
    EXPECT_FALSE(store->setText("name", "text"));
    EXPECT_FALSE(store->setMonitor("QV-LOST", makeRect(0, 0, 640, 480), {}, 1));
    EXPECT_FALSE(store->deleteMonitor("QV-LOST"));
    EXPECT_FALSE(store->moveMonitor("QV-LOST", {10, 10}));
    EXPECT_FALSE(store->setRootSize({800, 600}));
    EXPECT_TRUE(store->numbers(JXRecords::DriverMarker).empty());
    EXPECT_TRUE(store->monitors().empty());
    EXPECT_TRUE(store->deviceOutputs().empty());
    EXPECT_EQ(store->rootSize(), (Platform::Size{}));
    store->setChangeHandler({});
    store.reset();
}

// The server goes while threads are sending on the store's connection: a request that meets the
// closed socket fails (the store is lost) instead of ending the process through SIGPIPE. The
// writes race the server's exit, so the loss is played several times.
TEST(JXX11ServerLoss, RequestsSentAsTheServerGoesFailInsteadOfEndingTheProcess) {
    if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    constexpr int kSenders = 3;
    for (int round = 0; round < 20; ++round) {
        StoreOnOwnServer own;
        ASSERT_TRUE(own.store);
        auto& server = own.server;
        auto& store = own.store;
        auto& lost = own.lost;
        // The watcher asks about each change on its own thread too.
        store->setChangeHandler([&] { store->numbers(JXRecords::DriverMarker); });
        std::atomic<int> sending{0};
        std::vector<std::thread> senders;
        for (uint32_t t = 0; t < kSenders; ++t) {
            senders.emplace_back([&, t] {
                sending.fetch_add(1);
                for (uint32_t n = 0; store->setNumbers("SENDER" + std::to_string(t), {n}); ++n) {
                }
            });
        }
        ASSERT_TRUE(runMainLoopUntil([&] { return sending.load() == kSenders; }));
        server.reset();
        for (auto& sender : senders) sender.join();
        ASSERT_TRUE(runMainLoopUntil([&] { return lost.load(); })) << "round " << round;
        EXPECT_FALSE(store->setText("name", "text")) << "round " << round;
        store->setChangeHandler({});
    }
}

}  // namespace
