// The Dock mirror over a private desktop (data folders and the favourites in GSettings' memory
// back end, set before main) with scripted running applications.
#include <DockMac/QVDockMac.h>

#include <Platform/Workspace/DesktopEntries.h>
#include <Platform/Workspace/RecordingApplicationsBackend.h>

#include <CorvexFoundation/QVCrashReporterLog.h>
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/SlowPackageTool.h>
#include <QVTestSupport/TempFolder.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

namespace {

using Platform::Workspace::Application;

// The desktop's folder lives for the process (GIO reads the XDG variables once) and goes at exit.
const TempFolder& desktopFolder() {
    static const TempFolder folder;
    return folder;
}

std::filesystem::path makeDesktop() {
    const std::filesystem::path& root = desktopFolder().path();
    const auto apps = root / "data" / "applications";
    std::filesystem::create_directories(apps);
    for (const char* dir : {"home", "config", "config-dirs"}) std::filesystem::create_directories(root / dir);
    auto entry = [&](const std::string& id, const std::string& name, const std::string& extra = "") {
        std::ofstream(apps / (id + ".desktop")) << "[Desktop Entry]\nType=Application\nExec=/bin/true\nName=" << name
                                                << "\n" << extra;
    };
    entry("org.example.Files", "Files", "MimeType=inode/directory;\n");
    entry("org.example.Paint", "Paint");
    entry("org.example.Mail", "Mail");
    entry("org.example.Term", "Terminal");
    entry("org.example.Agent", "Agent", "NoDisplay=true\n");
    std::ofstream(apps / "mimeapps.list") << "[Default Applications]\ninode/directory=org.example.Files.desktop\n";
    setenv("XDG_DATA_DIRS", (root / "data").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root / "config-dirs").c_str(), 1);
    return apps;
}

const std::filesystem::path& applicationsDir() {
    static const std::filesystem::path dir = makeDesktop();
    return dir;
}
[[maybe_unused]] const bool kMadeBeforeMain = (applicationsDir(), true);

std::string entryPath(const char* id) {
    return (applicationsDir() / (std::string(id) + ".desktop")).string();
}

// Running applications and launches scripted; desktop entries, favourites and the file manager
// from the private desktop.
class DockTestBackend final : public Platform::Workspace::ApplicationsBackend {
public:
    std::vector<Application> runningApplications() override { return recording.runningApplications(); }
    std::optional<std::string> versionOfApplicationAtPath(const std::string& path) override {
        if (usePackageTool) return Platform::Workspace::debianPackageVersionOfPath(path);
        return "1.0";
    }
    std::optional<Application> applicationAtPath(const std::string& path) override {
        return Platform::Workspace::applicationForDesktopFile(path);
    }
    bool launchApplicationAtPath(const std::string& path, QVError* error) override {
        return recording.launchApplicationAtPath(path, error);
    }
    std::vector<std::string> pinnedApplicationPaths() override { return Platform::Workspace::favoriteApplicationPaths(); }
    std::optional<std::string> fileManagerPath() override { return Platform::Workspace::fileManagerDesktopPath(); }

    Platform::Workspace::RecordingApplicationsBackend recording;
    std::atomic<bool> usePackageTool{false};  // the production back end's versions
};

void setFavourites(std::vector<const char*> ids) {
    ids.push_back(nullptr);
    GSettings* settings = g_settings_new("org.gnome.shell");
    g_settings_set_strv(settings, "favorite-apps", ids.data());
    g_object_unref(settings);
}

struct Row {
    std::string identifier, name, path;
    int64_t pid;
    bool operator==(const Row&) const = default;
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.identifier << ":" << r.name << ":" << r.pid;
}

class DockMacTest : public testing::Test {
protected:
    void SetUp() override {
        backend_ = std::make_shared<DockTestBackend>();
        Platform::Workspace::setApplicationsBackend(backend_);
        setFavourites({"org.example.Paint.desktop", "org.example.Mail.desktop", "org.example.Missing.desktop"});
        backend_->recording.setRunningApplications({
            Application{30, "org.example.Term", entryPath("org.example.Term"), "Terminal"},
            Application{31, "org.example.Agent", entryPath("org.example.Agent"), "Agent", true},
            Application{20, "org.example.Paint", entryPath("org.example.Paint"), "Paint"},
            Application{32, "", "/usr/bin/sleep", "sleep"},
        });
        system_ = QVRuntimeSystem::initWithIdentifier<XRDockMacSystem>("dockMac");
        dock_ = QVDockMac::make(system_);
    }
    void TearDown() override {
        drainMainLoop();
        Platform::Workspace::setApplicationsBackend(nullptr);
    }
    static void drainMainLoop() {
        bool reached = false;
        Platform::RunLoop::main().post([&] { reached = true; });
        ASSERT_TRUE(runMainLoopUntil([&] { return reached; }));
    }
    std::optional<std::string> versionAt(size_t index) const {
        const auto apps = system_->apps()->value().value_or(QVArrayProperty::Objects{});
        if (index >= apps.size()) return std::nullopt;
        return std::dynamic_pointer_cast<XRRuntimeApp>(apps[index])->bundleVersion()->value();
    }

    std::vector<Row> rows() const {
        std::vector<Row> out;
        for (const auto& element : system_->apps()->value().value_or(QVArrayProperty::Objects{})) {
            auto app = std::dynamic_pointer_cast<XRRuntimeApp>(element);
            out.push_back({app->identifier(), app->localizedName()->value().value_or(""), app->path()->value().value_or(""),
                           app->pid()->value()});
        }
        return out;
    }
    void request(int64_t id, std::optional<std::string> path) {
        system_->launchAppRequest()->path()->setValue(path);
        system_->launchAppRequest()->requestID()->setValue(id);
    }

    std::shared_ptr<DockTestBackend> backend_;
    std::shared_ptr<XRDockMacSystem> system_;
    std::shared_ptr<QVDockMac> dock_;
};

TEST_F(DockMacTest, FileManagerFavouritesThenRunningRegularApplications) {
    dock_->startSyncing();
    EXPECT_EQ(rows(), (std::vector<Row>{{"0", "Files", entryPath("org.example.Files"), 0},
                                        {"1", "Paint", entryPath("org.example.Paint"), 20},
                                        {"2", "Mail", entryPath("org.example.Mail"), 0},
                                        {"3", "Terminal", entryPath("org.example.Term"), 30}}));
    const auto first = std::dynamic_pointer_cast<XRRuntimeApp>(system_->apps()->value()->at(1));
    EXPECT_EQ(first->bundleIdentifier()->value(), "org.example.Paint");
    // Versions are read in the background and refresh the list when they come.
    ASSERT_TRUE(runMainLoopUntil([&] { return versionAt(1) == "1.0" && versionAt(3) == "1.0"; }));

    // A launch notice refreshes the list: the pinned application now has its pid.
    backend_->recording.didLaunch(Application{40, "org.example.Mail", entryPath("org.example.Mail"), "Mail"});
    ASSERT_TRUE(runMainLoopUntil([&] { return rows().size() == 4 && rows()[2].pid == 40; }));
    backend_->recording.didTerminate(30);
    ASSERT_TRUE(runMainLoopUntil([&] { return rows().size() == 3; })) << testing::PrintToString(rows());

    // Stopped, the list stays as it was.
    dock_->stopSyncing();
    backend_->recording.didTerminate(20);
    ASSERT_TRUE(runMainLoopUntil([&] { return backend_->recording.runningApplications().size() == 3; }));
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    EXPECT_EQ(rows()[1].pid, 20);
}

TEST_F(DockMacTest, StartingTwiceRefreshesOnce) {
    QVCrashReporterLogClear();
    dock_->startSyncing();
    setFavourites({});
    dock_->startSyncing();
    EXPECT_EQ(rows().size(), 4u);  // not refreshed again
    const auto lines = QVCrashReporterLogLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.ends_with("already started"); }), 1);
    dock_->stopSyncing();
    dock_->startSyncing();  // a new connection refreshes at once
    EXPECT_EQ(rows().size(), 3u);
}

TEST_F(DockMacTest, LaunchRequestsByIdentifierAndListedPathOnly) {
    dock_->startSyncing();
    const std::string mail = entryPath("org.example.Mail");
    request(5, mail);
    EXPECT_EQ(backend_->recording.launchedPaths(), std::vector<std::string>{mail});
    EXPECT_EQ(system_->launchAppRequest()->path()->value(), std::nullopt);

    request(5, mail);  // an identifier already served
    EXPECT_EQ(backend_->recording.launchedPaths().size(), 1u);
    EXPECT_EQ(system_->launchAppRequest()->path()->value(), mail);

    for (const std::string& unlisted : {std::string("/usr/bin/xterm"), entryPath("org.example.Agent")}) {
        static int64_t id = 6;
        request(id++, unlisted);
        EXPECT_EQ(backend_->recording.launchedPaths().size(), 1u) << unlisted;
        EXPECT_EQ(system_->launchAppRequest()->path()->value(), std::nullopt);
    }

    // Without a path the identifier is not used up.
    request(9, std::nullopt);
    system_->launchAppRequest()->path()->setValue(entryPath("org.example.Paint"));
    EXPECT_EQ(backend_->recording.launchedPaths(), (std::vector<std::string>{mail, entryPath("org.example.Paint")}));
}

TEST_F(DockMacTest, TheMainThreadNeverWaitsForThePackageTool) {
    const SlowPackageTool tool("2:1.4-3");
    backend_->usePackageTool = true;
    dock_->startSyncing();
    ASSERT_EQ(rows().size(), 4u);
    EXPECT_EQ(versionAt(1), std::nullopt);

    // The tool runs, held: the list was written meanwhile.
    const auto run = tool.waitForFirstRun();
    ASSERT_TRUE(run);
    EXPECT_TRUE(SlowPackageTool::isRunning(*run));
    EXPECT_EQ(versionAt(1), std::nullopt);

    tool.release();
    EXPECT_TRUE(runMainLoopUntil([&] {
        for (size_t i = 0; i < 4; ++i)
            if (versionAt(i) != "2:1.4-3") return false;
        return true;
    })) << testing::PrintToString(rows());
    EXPECT_EQ(rows().size(), 4u);
}

TEST(QVDockMacAppInfo, EntriesWithoutIdentifierAreLeftOut) {
    // A file the desktop cannot read gives an empty info, kept; one outside the data folders
    // takes its file name as its identifier.
    const TempFolder folder;
    const auto outside =
        folder.write("qvdock-outside.desktop", "[Desktop Entry]\nType=Application\nExec=/bin/true\nName=Outside\n");
    auto backend = std::make_shared<DockTestBackend>();
    Platform::Workspace::setApplicationsBackend(backend);
    const auto info = QVDockMacAppInfoForPath(outside.string());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->bundleIdentifier, "qvdock-outside");
    const auto unreadable = QVDockMacAppInfoForPath("/nonexistent/x.desktop");
    ASSERT_TRUE(unreadable);
    EXPECT_TRUE(unreadable->isEmpty());
    EXPECT_FALSE(QVDockMacAppInfoForPath(""));
    Platform::Workspace::setApplicationsBackend(nullptr);
}

}  // namespace
