// The Mac's periphery against the runtime tablet in a process of its own, in the top edition's
// identity: the frontmost application of a private X server (the test plays the window manager)
// reaches the tablet through the runtime tree and the vended workspace state; the battery of a
// fake power-supply folder through the tree; the tablet's launch requests go to the Dock mirror.
#include <gtest/gtest.h>

#include <QVTestSupport/AcceptingHostDelegate.h>
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TabletProcess.h>
#include <QVTestSupport/TempFolder.h>

#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVNetServerInterface.h>
#include <DockMac/QVDockMac.h>
#include <RuntimeSystem_v2/QVFrontmostApp.h>
#include <RuntimeSystem_v2/QVRuntimeService.h>
#include <RuntimeSystem_v2/QVServerBatteryObserver.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <StateSystem/QVServerState.h>
#include <StateSystem/QVServerWorkspaceState.h>
#include <StateSystem/QVStateService.h>

#include <Platform/Net/NetService.h>
#include <Platform/Power/PowerSupply.h>
#include <Platform/Workspace/ApplicationVersions.h>
#include <Platform/Workspace/DesktopApplicationsBackend.h>
#include <Platform/Workspace/DesktopEntries.h>
#include <Platform/Workspace/RecordingApplicationsBackend.h>

#include <Platform/Display/FakeWindowManager.h>
#include <Platform/Display/XvfbServer.h>

#include <unistd.h>

#include <fstream>

namespace {

using namespace std::chrono_literals;
using Platform::Plist::Dictionary;
using Platform::Plist::Value;

// The private desktop, in the environment before main (before GIO first reads it).
std::filesystem::path makeDesktop() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qve2e-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    const std::filesystem::path root = pattern;
    std::filesystem::create_directories(root / "data" / "applications");
    std::filesystem::create_directories(root / "home");
    std::ofstream(root / "data" / "applications" / "org.example.Paint.desktop")
        << "[Desktop Entry]\nType=Application\nName=Example Paint\nExec=/bin/true\n";
    setenv("XDG_DATA_DIRS", (root / "data").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "home").c_str(), 1);
    return root;
}
const std::filesystem::path kDesktop = makeDesktop();
const std::string kPaintPath = (kDesktop / "data" / "applications" / "org.example.Paint.desktop").string();

// The desktop back end on the private server, with launches recorded and versions scripted.
class E2EApplicationsBackend final : public Platform::Workspace::ApplicationsBackend {
public:
    explicit E2EApplicationsBackend(const std::string& display)
        : desktop_(Platform::Workspace::DesktopApplicationsBackend::make(display)) {
        recording.setVersion(kPaintPath, "3.1");
    }
    std::vector<Platform::Workspace::Application> runningApplications() override { return desktop_->runningApplications(); }
    std::optional<std::string> versionOfApplicationAtPath(const std::string& path) override {
        return recording.versionOfApplicationAtPath(path);
    }
    std::optional<Platform::Workspace::Application> applicationAtPath(const std::string& path) override {
        return desktop_->applicationAtPath(path);
    }
    bool launchApplicationAtPath(const std::string& path, QVError* error) override {
        return recording.launchApplicationAtPath(path, error);
    }
    std::vector<std::string> pinnedApplicationPaths() override { return {}; }
    std::optional<std::string> fileManagerPath() override { return std::nullopt; }

    Platform::Workspace::RecordingApplicationsBackend recording;

private:
    std::shared_ptr<Platform::Workspace::DesktopApplicationsBackend> desktop_;
};

class PeripheryEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "no Xvfb";
        x_ = std::make_unique<Platform::Testing::XvfbWithWindowManager>();
        ASSERT_TRUE(x_->ok());
        wm_ = &x_->wm;
        wm_->announce();
        backend_ = std::make_shared<E2EApplicationsBackend>(x_->displayName());
        Platform::Workspace::setApplicationsBackend(backend_);
        // Versions are read in the background; this one is known before the activation, so the
        // workspace state reaches the tablet whole.
        ASSERT_TRUE(runMainLoopUntil([] { return Platform::Workspace::applicationVersion(kPaintPath).has_value(); }));

        sysfs_.write("AC/type", "Mains\n");
        sysfs_.write("AC/online", "1\n");
        for (const auto& [file, text] : std::map<std::string, std::string>{
                 {"type", "Battery\n"}, {"scope", "System\n"}, {"status", "Charging\n"}, {"capacity", "80\n"}}) {
            sysfs_.write(std::filesystem::path("BAT0") / file, text);
        }
        Platform::Power::setPowerSupplyRootForTesting(sysfs_.path());

        Platform::Net::setNetServiceBackend(Platform::Net::NetServiceBackend::memory);
        net_ = QVNetServerInterface::initWithPortServiceName(0, "E2E-periphery");
        ASSERT_TRUE(net_);
        host_ = QVHost::hostWithInterfacesRole({net_}, QVPeerRoleServer);
        host_->setDelegate(delegate_);
        runtime_ = QVRuntimeService::serverServiceWithChannelSystem(host_->channelForNumber(3), XRGlobal::globalSystem());
        states_ = QVService::serverServiceWithChannel<QVStateService>(host_->channelForNumber(9));
        states_->vendState(std::make_shared<QVServerWorkspaceState>());
        states_->vendState(std::make_shared<QVServerState>());
        net_->setEnabled(true);
        tablet_ = std::make_unique<TabletProcess>(QV_RUNTIME_TEST_TABLET, net_->listenerSocket()->localPort(), config_.path());
        ASSERT_TRUE(tablet_->waitFor("\"connected\"")) << tablet_->all();
        ASSERT_TRUE(runMainLoopUntil([&] { return runtime_->didReceiveInit(); }));
        // What the application shell does at every connect.
        battery_ = std::make_unique<QVServerBatteryObserver>();
        QVDockMac::sharedDockMac()->startSyncing();
    }
    void TearDown() override {
        if (QVDockMac::sharedDockMac()->isStarted()) QVDockMac::sharedDockMac()->stopSyncing();
        battery_.reset();
        tablet_.reset();
        if (host_) host_->disconnect();
        runMainLoopUntil([&] { return !host_ || !host_->isConnected(); }, 5s);
        if (net_) net_->stopListener();
        Platform::Net::setNetServiceBackend(std::nullopt);
        Platform::Power::setPowerSupplyRootForTesting({});
        Platform::Workspace::setApplicationsBackend(nullptr);
        backend_.reset();
        x_.reset();
    }

    Value tabletValue(const std::string& path) {
        const auto answer = tablet_->askValue(R"({"cmd":"get","path":")" + path + "\"}");
        const Value* value = answer ? answer->find("value") : nullptr;
        return value ? *value : Value("(no answer)");
    }
    // The one state-sync line whose workspace entry holds all three values, if any.
    bool sawWorkspaceStateInOneMessage() {
        std::istringstream lines(tablet_->all());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("\"state-sync\"") == std::string::npos) continue;
            if (line.find("\"appLocalizedName\":\"Example Paint\"") != std::string::npos &&
                line.find("\"appBundleIdentifier\":\"org.example.Paint\"") != std::string::npos &&
                line.find("\"appVersion\":\"3.1\"") != std::string::npos)
                return true;
        }
        return false;
    }
    void launchRequest(int64_t id, const std::string& path) {
        const Value message(Dictionary{{"G", Value(Dictionary{{"workspace", Value(Dictionary{{"dockMac",
            Value(Dictionary{{"launchAppRequest", Value(Dictionary{{"requestID", Value(id)}, {"path", Value(path)}})}})}})}})}});
        auto text = QVJSONTextFromValue(message);
        ASSERT_TRUE(text);
        const auto answer = tablet_->askValue(R"({"cmd":"raw","channel":3,"type":2,"plist":)" + *text + "}");
        ASSERT_TRUE(answer && answer->find("ok") && answer->find("ok")->boolValue() == true) << tablet_->all();
    }

    std::unique_ptr<Platform::Testing::XvfbWithWindowManager> x_;
    Platform::Testing::FakeWindowManager* wm_ = nullptr;
    std::shared_ptr<E2EApplicationsBackend> backend_;
    TempFolder sysfs_, config_;
    std::shared_ptr<AcceptingHostDelegate> delegate_ = std::make_shared<AcceptingHostDelegate>();
    std::shared_ptr<QVNetServerInterface> net_;
    std::shared_ptr<QVHost> host_;
    std::shared_ptr<QVRuntimeService> runtime_;
    std::shared_ptr<QVStateService> states_;
    std::unique_ptr<TabletProcess> tablet_;
    std::unique_ptr<QVServerBatteryObserver> battery_;
};

TEST_F(PeripheryEndToEnd, FrontmostBatteryAndDockReachTheTablet) {
    // Activation: the tree and the vended state.
    const auto paint = wm_->client("paint", "org.example.Paint", getpid());
    wm_->activate(paint);
    ASSERT_TRUE(runMainLoopUntil([&] { return tabletValue("workspace.frontmostApp.bundleIdentifier") == Value("org.example.Paint"); }, 20s))
        << tablet_->all();
    EXPECT_EQ(tabletValue("workspace.frontmostApp.localizedName"), Value("Example Paint"));
    EXPECT_EQ(tabletValue("workspace.frontmostApp.path"), Value(kPaintPath));
    EXPECT_EQ(tabletValue("workspace.frontmostApp.pid"), Value(int64_t(getpid())));
    EXPECT_TRUE(runMainLoopUntil([&] { return sawWorkspaceStateInOneMessage(); }, 20s)) << tablet_->all();
    const auto states = tablet_->askValue(R"({"cmd":"states"})");
    ASSERT_TRUE(states && states->find("states"));
    const Value* workspace = states->find("states")->find("QVServerWorkspaceStateProtocol");
    ASSERT_TRUE(workspace);
    EXPECT_EQ(*workspace, Value(Dictionary{{"appBundleIdentifier", Value("org.example.Paint")},
                                           {"appLocalizedName", Value("Example Paint")},
                                           {"appVersion", Value("3.1")}}));

    // Battery.
    EXPECT_TRUE(runMainLoopUntil([&] { return tabletValue("battery.serverBatteryLevel") == Value(int64_t(80)); }, 20s));
    EXPECT_EQ(tabletValue("battery.serverBatteryCharging"), Value(true));
    EXPECT_EQ(tabletValue("battery.serverUsesBattery"), Value(true));

    // The Dock lists the running application; requests by identifier and listed path only.
    const auto dock = XRGlobal::globalSystem()->workspace()->dockMac();
    ASSERT_TRUE(runMainLoopUntil([&] {
        const auto apps = dock->apps()->value();
        return apps && apps->size() == 1;
    }));
    launchRequest(5, kPaintPath);
    ASSERT_TRUE(runMainLoopUntil([&] { return backend_->recording.launchedPaths().size() == 1; }, 20s)) << tablet_->all();
    EXPECT_EQ(backend_->recording.launchedPaths()[0], kPaintPath);
    EXPECT_TRUE(runMainLoopUntil([&] { return tabletValue("workspace.dockMac.launchAppRequest.path") == Value("nil"); }, 20s));

    launchRequest(5, kPaintPath);
    ASSERT_TRUE(runMainLoopUntil([&] { return dock->launchAppRequest()->path()->value() == kPaintPath; }, 20s));
    launchRequest(6, "/usr/bin/xterm");
    ASSERT_TRUE(runMainLoopUntil([&] { return dock->launchAppRequest()->requestID()->value() == 6; }, 20s));
    EXPECT_TRUE(runMainLoopUntil([&] { return !dock->launchAppRequest()->path()->value(); }, 20s));
    EXPECT_EQ(backend_->recording.launchedPaths().size(), 1u);
}

}  // namespace
