#include <Platform/Base/RunLoop.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/X11DisplayBackend.h>
#include <Platform/Display/XvfbServer.h>
#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace Platform::Display;
using Change = std::pair<DisplayID, uint32_t>;

std::vector<Change> gNotices;

void record(DisplayID display, uint32_t flags, void*) {
    gNotices.emplace_back(display, flags);
}

bool sawNotice(DisplayID display, uint32_t flag) {
    for (const auto& [d, f] : gNotices) {
        if (d == display && (f & flag)) return true;
    }
    return false;
}

// A second client of the server, to change an output's properties.
class Client {
public:
    explicit Client(const std::string& name) : connection_(XOpenDisplay(name.c_str())) {}
    ~Client() {
        if (connection_) XCloseDisplay(connection_);
    }
    explicit operator bool() const { return connection_ != nullptr; }

    // The first output of the screen, and its name.
    std::pair<RROutput, std::string> firstOutput() {
        std::pair<RROutput, std::string> result{0, {}};
        XRRScreenResources* resources = XRRGetScreenResources(connection_, root());
        if (resources && resources->noutput > 0) {
            result.first = resources->outputs[0];
            if (XRROutputInfo* info = XRRGetOutputInfo(connection_, resources, result.first)) {
                result.second.assign(info->name, info->nameLen);
                XRRFreeOutputInfo(info);
            }
        }
        if (resources) XRRFreeScreenResources(resources);
        return result;
    }
    void setEDID(RROutput output, const std::vector<uint8_t>& edid) {
        XRRChangeOutputProperty(connection_, output, XInternAtom(connection_, "EDID", False), XA_INTEGER, 8,
                                PropModeReplace, edid.data(), static_cast<int>(edid.size()));
        XSync(connection_, False);
    }

private:
    Window root() { return DefaultRootWindow(connection_); }
    ::Display* connection_;
};

class X11DisplayBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
        server = std::make_unique<Platform::Testing::XvfbServer>();
        ASSERT_FALSE(server->displayName().empty()) << "Xvfb did not start";
        backend = X11DisplayBackend::open(server->displayName());
        ASSERT_TRUE(backend);
        gNotices.clear();
        registerReconfigurationCallback(&record, nullptr);
    }
    void TearDown() override {
        removeReconfigurationCallback(&record, nullptr);
        backend.reset();  // before the server goes
        Platform::RunLoop::main().runFor(0ns);
        server.reset();
    }
    bool runUntilNotice(DisplayID display, uint32_t flag) {
        return Platform::RunLoop::main().runUntil([&] { return sawNotice(display, flag); }, 10s);
    }

    std::unique_ptr<Platform::Testing::XvfbServer> server;
    std::shared_ptr<X11DisplayBackend> backend;
};

TEST_F(X11DisplayBackendTest, MonitorAddedAndDeletedReachCallbacksOnTheMainLoop) {
    const DisplayID added = displayIDForMonitorName("QV-TEST-1");
    ASSERT_TRUE(X11DisplayBackend::setVirtualMonitor(server->displayName(), "QV-TEST-1",
                                                     Platform::makeRect(1024, 0, 640, 480)));
    ASSERT_TRUE(runUntilNotice(added, DisplayAddFlag));
    bool listed = false;
    for (const auto& d : backend->displays()) {
        if (d.displayID == added) {
            listed = true;
            EXPECT_EQ(d.name, "QV-TEST-1");
            EXPECT_EQ(d.frame, Platform::makeRect(1024, 0, 640, 480));
        }
    }
    EXPECT_TRUE(listed);
    ASSERT_TRUE(X11DisplayBackend::deleteMonitor(server->displayName(), "QV-TEST-1"));
    EXPECT_FALSE(X11DisplayBackend::deleteMonitor(server->displayName(), "QV-TEST-1"));
    ASSERT_TRUE(runUntilNotice(added, DisplayRemoveFlag));
    for (const auto& d : backend->displays()) EXPECT_NE(d.displayID, added);
}

TEST_F(X11DisplayBackendTest, AutomaticMonitorIsNumberedByItsOutputAndReadsItsEdid) {
    Client client(server->displayName());
    ASSERT_TRUE(client);
    const auto [output, outputName] = client.firstOutput();
    ASSERT_NE(output, 0u);
    const DisplayID id = displayIDForMonitorName(outputName);
    const auto listed = backend->displays();
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.front().displayID, id);
    EXPECT_EQ(backend->vendorNumber(id), 0u);

    std::vector<uint8_t> edid(128, 0);
    for (int i = 1; i < 7; ++i) edid[i] = 0xFF;
    edid[8] = 0x69;
    edid[9] = 0x58;
    client.setEDID(output, edid);
    // A property change is no reconfiguration: poll the back end's view instead of a notice.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (backend->vendorNumber(id) != 0x6958 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(backend->vendorNumber(id), 0x6958u);
    EXPECT_EQ(backend->displays().front().edid, edid);
}

TEST_F(X11DisplayBackendTest, ServerWithoutMonitorsIsReadByItsActiveOutputs) {
    Client client(server->displayName());
    ASSERT_TRUE(client);
    const auto [output, outputName] = client.firstOutput();
    ASSERT_NE(output, 0u);
    // A monitor without outputs exists only for a server that has monitors.
    ASSERT_TRUE(X11DisplayBackend::setVirtualMonitor(server->displayName(), "QV-TEST-3",
                                                     Platform::makeRect(0, 0, 320, 200)));
    const auto outputs = X11DisplayBackend::open(server->displayName(), true);
    ASSERT_TRUE(outputs);
    const auto listed = outputs->displays();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, outputName);
    EXPECT_EQ(listed[0].displayID, displayIDForMonitorName(outputName));
    EXPECT_EQ(listed[0].frame, Platform::makeRect(0, 0, 1024, 768));
    EXPECT_EQ(outputs->rootSize(), (Platform::Size{1024, 768}));
}

// A server that goes away (the session ended) neither ends the process nor reads as every display
// unplugged: the back end keeps the last displays and stops.
TEST_F(X11DisplayBackendTest, AServerThatGoesAwayKeepsTheLastDisplaysAndTheProcess) {
    const auto before = backend->displays();
    ASSERT_FALSE(before.empty());
    const std::string name = server->displayName();
    server.reset();
    backend->refresh();  // reads the lost connection on this thread
    EXPECT_FALSE(X11DisplayBackend::setVirtualMonitor(name, "QV-TEST-4", Platform::makeRect(0, 0, 320, 200)));
    ASSERT_EQ(backend->displays().size(), before.size());
    EXPECT_EQ(backend->displays().front().displayID, before.front().displayID);
    backend.reset();  // joins the event thread: whatever it posted is on the main loop now
    Platform::RunLoop::main().runFor(0ns);
    EXPECT_FALSE(sawNotice(before.front().displayID, DisplayRemoveFlag));
}

TEST(X11DefaultBackend, RegisteringACallbackStartsTheBackEndOnTheDisplayVariable) {
    if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    Platform::Testing::XvfbServer server;
    ASSERT_FALSE(server.displayName().empty());
    ScopedEnv display("DISPLAY", server.displayName().c_str());
    setBackend(nullptr);
    gNotices.clear();
    registerReconfigurationCallback(&record, nullptr);
    const DisplayID added = displayIDForMonitorName("QV-TEST-2");
    ASSERT_TRUE(X11DisplayBackend::setVirtualMonitor(server.displayName(), "QV-TEST-2",
                                                     Platform::makeRect(0, 768, 320, 200)));
    const bool seen = Platform::RunLoop::main().runUntil([&] { return sawNotice(added, DisplayAddFlag); }, 10s);
    removeReconfigurationCallback(&record, nullptr);
    setBackend(nullptr);  // stops the X11 back end before its server goes
    Platform::RunLoop::main().runFor(0ns);
    EXPECT_TRUE(seen);
}

}  // namespace
