// The two vended Mac states: the connect analytics of the server state over fake screens and a
// replaced presence table, and the workspace state's application analytics on a virtual clock.
#include <StateSystem/QVServerState.h>
#include <StateSystem/QVServerWorkspaceState.h>

#include <Analytics/QVAnalytics.h>
#include <CorvexFoundation/QVDevice.h>
#include <DravelGPU/QVComputeProbes.h>
#include <DravelGPU/QVFrameDiffer.h>
#include <Platform/Device/JXLauncherPreferences.h>
#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/PointerLocation.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <Platform/Workspace/ApplicationVersions.h>
#include <Platform/Workspace/RecordingApplicationsBackend.h>

#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TempFolder.h>
#include <QVTestSupport/VirtualTime.h>

#include <gtest/gtest.h>

namespace {

namespace Plist = Platform::Plist;
using Platform::Workspace::Application;

std::vector<std::string> recordedNames() {
    std::vector<std::string> names;
    for (const auto& event : QVAnalytics::recordedEvents()) names.push_back(event.name);
    return names;
}

TEST(QVServerState, ConnectAnalyticsInOrder) {
    QVAnalytics::resetForTesting();
    auto backend = std::make_shared<Platform::Display::FakeDisplayBackend>();
    Platform::Display::setBackend(backend);
    std::vector<Platform::Display::DisplayDescription> displays(2);
    displays[0].name = "DP-1";
    displays[0].frame = {{0, 0}, {1440, 900}};
    displays[0].isMain = true;
    displays[1].name = "HDMI-1";
    displays[1].frame = {{1440, 0}, {2880, 1800}};
    displays[1].scale = 2;
    for (auto& d : displays) d.displayID = Platform::Display::displayIDForMonitorName(d.name);
    backend->setDisplays(displays);
    Platform::Screen::refresh();

    TempFolder folder;
    QVServerState::PresencePaths paths;
    paths.dadiApplication = {(folder.path() / "dadi").string()};
    paths.dadiPreferences = {folder.write("com.kairos.dadi.plist", "x").string()};
    paths.wacomDriver = {(folder.path() / "no-wacom").string()};
    QVServerState::setPresencePathsForTesting(paths);
    JXLauncherPreferences::defaultPreferences().setHostNativeIdentity(1);

    QVServerState state;
    EXPECT_EQ(state.vendedProperties(), (std::vector<std::string>{"model", "name"}));
    EXPECT_EQ(state.snapshotDictionary().count("name"), 0u);
    // The screen differenced on the CPU back end (the Metal mode's part here): no GPU in use.
    ASSERT_TRUE(QVFrameDiffer::create(QVCodecComputeModeMetal, 64, 64, {}, nullptr));
    EXPECT_EQ(QVComputeModeInUse(), QVCodecComputeModeMetal);
    state.trackAnalytics();

    const std::string model = QVDevice::getSysInfoByName("hw.model");
    EXPECT_EQ(recordedNames(), (std::vector<std::string>{"Mac:" + model, "Dadi.Uninstalled.v2", "MacInfo"}));
    EXPECT_EQ(QVAnalytics::recordedEvents().back().attributes.at("metal"), Plist::Value("no"));

    // OpenCL on a GPU in use: reported at the next connect.
    QVComputeModeSetInUse(QVCodecComputeModeGPUCL);
    QVAnalytics::clearRecordedEvents();
    state.trackAnalytics();
    EXPECT_EQ(recordedNames(), (std::vector<std::string>{"Mac:" + model, "Dadi.Uninstalled.v2", "Metal.Supported", "MacInfo"}));
    const auto info = QVAnalytics::recordedEvents().back().attributes;
    const Plist::Dictionary expected{
        {"model", Plist::Value(model)},
        {"screen-count", Plist::Value(int64_t(2))},
        {"locale", Plist::Value(QVServerState::currentLocaleIdentifier())},
        {"wacom", Plist::Value("no")},
        {"metal", Plist::Value("yes")},
        {"dadi.v2", Plist::Value("uninstalled")},
        {"display-interface", Plist::Value("mDP")},
        {"screen0", Plist::Value("{1440, 900}")},
        {"screen1", Plist::Value("{1440, 900}")},
        {"screen-scale", Plist::Value(2.0)},
    };
    EXPECT_EQ(info, expected);

    // The answers stay for the process: a removed preferences file still reads as before.
    std::filesystem::remove(folder.path() / "com.kairos.dadi.plist");
    QVAnalytics::clearRecordedEvents();
    state.trackAnalytics();
    EXPECT_EQ(QVAnalytics::recordedEvents().back().attributes.at("dadi.v2"), Plist::Value("uninstalled"));

    // The application itself, and the other interface values.
    paths.dadiApplication = paths.dadiPreferences = {folder.write("dadi.app", "x").string()};
    QVServerState::setPresencePathsForTesting(paths);
    for (const auto& [identity, text] : std::vector<std::pair<int, const char*>>{{2, "usbc"}, {7, "unknown"}}) {
        JXLauncherPreferences::defaultPreferences().setHostNativeIdentity(identity);
        QVAnalytics::clearRecordedEvents();
        state.trackAnalytics();
        EXPECT_EQ(recordedNames()[1], "Dadi.Installed.v2");
        EXPECT_EQ(QVAnalytics::recordedEvents().back().attributes.at("dadi.v2"), Plist::Value("yes"));
        EXPECT_EQ(QVAnalytics::recordedEvents().back().attributes.at("display-interface"), Plist::Value(text));
    }
    QVServerState::setPresencePathsForTesting(std::nullopt);
    QVComputeModeSetInUse(QVCodecComputeModeAuto);
    Platform::Display::setBackend(nullptr);
}

TEST(QVServerState, LocaleIdentifiers) {
    struct Case {
        const char* lcAll;
        const char* lang;
        const char* expected;
    } cases[] = {{nullptr, "de_DE.UTF-8", "de_DE"}, {"fr_CA.UTF-8@euro", "de_DE", "fr_CA"}, {nullptr, "C", "en_US_POSIX"},
                 {nullptr, nullptr, "en_US_POSIX"}, {nullptr, "x;rm -rf", "en_US_POSIX"}};
    for (const auto& c : cases) {
        ScopedEnv all("LC_ALL", c.lcAll), messages("LC_MESSAGES", nullptr), lang("LANG", c.lang);
        EXPECT_EQ(QVServerState::currentLocaleIdentifier(), c.expected);
    }
}

class WorkspaceStateTest : public testing::Test {
protected:
    void SetUp() override {
        QVAnalytics::resetForTesting();
        backend_ = std::make_shared<Platform::Workspace::RecordingApplicationsBackend>();
        backend_->setVersion(kKrita.path, "5.1");
        backend_->setVersion(kGimp.path, "2.10");
        Platform::Workspace::setApplicationsBackend(backend_);
        Platform::Display::setPointerLocationProviderForTesting([this] { return mouse_; });
        // Versions are read in the background: known before the switches, as for applications
        // that were in front before.
        for (const auto* app : {&kKrita, &kGimp}) {
            ASSERT_TRUE(runMainLoopUntil([&] { return Platform::Workspace::applicationVersion(app->path).has_value(); }));
        }
    }
    void TearDown() override {
        Platform::Display::setPointerLocationProviderForTesting(nullptr);
        Platform::Workspace::setApplicationsBackend(nullptr);
    }
    void activate(std::shared_ptr<QVFrontmostApp>& frontmost, const Application& app) {
        backend_->activate(app);
        ASSERT_TRUE(runMainLoopUntil([&] { return frontmost->pid() == app.processIdentifier; }));
    }
    static int count(const std::string& name) {
        const auto names = recordedNames();
        return int(std::count(names.begin(), names.end(), name));
    }

    const Application kKrita{10, "org.kde.krita", "/usr/share/applications/org.kde.krita.desktop", "Krita"};
    const Application kGimp{11, "org.gimp.GIMP", "/usr/share/applications/org.gimp.GIMP.desktop", "GIMP"};
    std::shared_ptr<Platform::Workspace::RecordingApplicationsBackend> backend_;
    std::optional<Platform::Point> mouse_ = Platform::Point{100, 100};
};

TEST_F(WorkspaceStateTest, UseIsTrackedWhenTheSameApplicationStaysAndThePointerMoved) {
    VirtualTime time;
    auto frontmost = QVFrontmostApp::make();
    QVServerWorkspaceState state(frontmost);
    activate(frontmost, kKrita);
    const auto tick = [&] { time.advance(QVServerWorkspaceState::kAppUsageInterval); };

    tick();  // the first tick only records
    EXPECT_EQ(count("MacApp.Use"), 0);
    mouse_ = Platform::Point{120, 100};
    tick();
    EXPECT_EQ(count("MacApp.Use"), 1);
    tick();  // unmoved
    EXPECT_EQ(count("MacApp.Use"), 1);

    activate(frontmost, kGimp);
    mouse_ = Platform::Point{300, 300};
    tick();  // the first tick after a switch
    EXPECT_EQ(count("MacApp.Use"), 1);
    mouse_ = Platform::Point{301, 300};
    tick();
    EXPECT_EQ(count("MacApp.Use"), 2);
    const auto use = QVAnalytics::recordedEvents().back();
    EXPECT_EQ(use.name, "MacApp.Use");
    EXPECT_EQ(use.attributes, (Plist::Dictionary{{"bundle-id", Plist::Value("org.gimp.GIMP")}, {"version", Plist::Value("2.10")}}));
}

TEST_F(WorkspaceStateTest, SwitchesAreTrackedAndOnceEventsDroppedWhileNotConnected) {
    auto frontmost = QVFrontmostApp::make();
    QVServerWorkspaceState state(frontmost);
    std::map<std::string, int> told;
    std::vector<std::unique_ptr<Platform::KeyValueObservation>> observations;
    for (const auto& key : state.vendedProperties()) {
        observations.push_back(state.addObserverForKey(key, [&told](const std::string& k) { ++told[k]; }));
    }
    activate(frontmost, kKrita);
    EXPECT_EQ(told, (std::map<std::string, int>{{"appBundleIdentifier", 1}, {"appLocalizedName", 1}, {"appVersion", 1}}));
    EXPECT_EQ(state.snapshotDictionary(),
              (Plist::Dictionary{{"appBundleIdentifier", Plist::Value("org.kde.krita")},
                                 {"appLocalizedName", Plist::Value("Krita")},
                                 {"appVersion", Plist::Value("5.1")}}));
    EXPECT_EQ(recordedNames(), (std::vector<std::string>{"MacApp.Switch"}));
    EXPECT_FALSE(QVAnalytics::isConnected());
    EXPECT_EQ(QVAnalytics::recordedEvents()[0].attributes,
              (Plist::Dictionary{{"bundle-id", Plist::Value("org.kde.krita")}, {"version", Plist::Value("5.1")}}));

    // A bare executable: no identifier, so no once-event either.
    activate(frontmost, Application{12, "", "/opt/x/bin/x", "x"});
    EXPECT_EQ(count("MacApp.Switch"), 2);
    EXPECT_TRUE(QVAnalytics::recordedEvents().back().attributes.empty());
}

TEST_F(WorkspaceStateTest, NothingInFrontAsksQuietly) {
    auto frontmost = QVFrontmostApp::make();
    QVServerWorkspaceState state(frontmost);
    // Asking while nothing is in front neither loops nor announces a change.
    EXPECT_EQ(state.appBundleIdentifier(), std::nullopt);
    EXPECT_TRUE(state.snapshotDictionary().empty());
    EXPECT_TRUE(recordedNames().empty());
}

}  // namespace
