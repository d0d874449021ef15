// The frontmost-application publisher over the recording applications back end.
#include "GlobalTestSupport.h"

#include <RuntimeSystem_v2/QVFrontmostApp.h>
#include <RuntimeSystem_v2/XRGlobal.h>

#include <Platform/Workspace/ApplicationVersions.h>
#include <Platform/Workspace/DesktopEntries.h>
#include <Platform/Workspace/RecordingApplicationsBackend.h>
#include <QVTestSupport/SlowPackageTool.h>
#include <QVTestSupport/VirtualTime.h>

#include <gtest/gtest.h>

#include <map>

namespace {

using Platform::Workspace::Application;
using Platform::Workspace::RecordingApplicationsBackend;

const Application kKrita{4242, "org.kde.krita", "/usr/share/applications/org.kde.krita.desktop", "Krita"};
const Application kGimp{77, "org.gimp.GIMP", "/usr/share/applications/org.gimp.GIMP.desktop", "GNU Image Manipulation Program"};

class FrontmostAppTest : public testing::Test {
protected:
    void SetUp() override {
        backend_ = std::make_shared<RecordingApplicationsBackend>();
        backend_->setVersion(kKrita.path, "1:5.1.5+dfsg-1");
        Platform::Workspace::setApplicationsBackend(backend_);
    }
    void TearDown() override {
        drainMainLoop();
        Platform::Workspace::setApplicationsBackend(nullptr);
    }
    static std::shared_ptr<XRRuntimeApp> published() { return XRGlobal::globalSystem()->workspace()->frontmostApp(); }

    std::shared_ptr<RecordingApplicationsBackend> backend_;
};

TEST_F(FrontmostAppTest, ActivationPublishesAndTellsEachObserverOnce) {
    backend_->setRunningApplications({kGimp});
    auto frontmost = QVFrontmostApp::make();
    std::map<std::string, int> told;
    std::vector<std::unique_ptr<Platform::KeyValueObservation>> observations;
    for (const char* key : {"runningApplication", "localizedName", "bundleIdentifier"}) {
        observations.push_back(frontmost->addObserverForKey(key, [&told](const std::string& k) { ++told[k]; }));
    }
    int versionTold = 0;
    observations.push_back(frontmost->addObserverForKey("bundleVersion", [&](const std::string&) { ++versionTold; }));
    backend_->activate(kKrita);
    ASSERT_TRUE(runMainLoopUntil([&] { return told.size() == 3; }));
    // The version is read in the background: published, and told, when it comes.
    const auto app = published();
    ASSERT_TRUE(runMainLoopUntil([&] { return app->bundleVersion()->value().has_value(); }));
    drainMainLoop();
    EXPECT_EQ(told, (std::map<std::string, int>{{"runningApplication", 1}, {"localizedName", 1}, {"bundleIdentifier", 1}}));
    EXPECT_EQ(versionTold, 2);  // with the switch, and when it came
    EXPECT_EQ(app->localizedName()->value(), "Krita");
    EXPECT_EQ(app->bundleIdentifier()->value(), "org.kde.krita");
    EXPECT_EQ(app->bundleVersion()->value(), "1:5.1.5+dfsg-1");
    EXPECT_EQ(app->path()->value(), kKrita.path);
    EXPECT_EQ(app->pid()->value(), 4242);
    EXPECT_EQ(frontmost->pid(), 4242);
}

TEST_F(FrontmostAppTest, TheFirstAskRecalculatesAndPublishes) {
    auto frontmost = QVFrontmostApp::make();  // nothing is active yet
    EXPECT_EQ(published()->bundleIdentifier()->value(), std::nullopt);
    EXPECT_EQ(published()->pid()->value(), 0);
    Application active = kGimp;
    active.active = true;
    backend_->setRunningApplications({kKrita, active});
    const auto running = frontmost->runningApplication();
    ASSERT_TRUE(running);
    EXPECT_EQ(running->bundleIdentifier, "org.gimp.GIMP");
    EXPECT_EQ(published()->bundleIdentifier()->value(), "org.gimp.GIMP");
    EXPECT_EQ(published()->pid()->value(), 77);
}

TEST_F(FrontmostAppTest, AVersionFoundIsReadOncePerPathAMissingOneAgainLater) {
    // A program no package owns (its own path: no other test's read can log it).
    const Application portable{78, "org.example.Portable", "/opt/portable/org.example.Portable.desktop", "Portable"};
    VirtualTime time;
    ErrorLines lines;
    auto frontmost = QVFrontmostApp::make();
    std::map<std::string, int> answers;  // reads over, by path
    const auto answered = Platform::Workspace::notificationCenter().addObserver(
        Platform::Workspace::kApplicationVersionDidChangeNotification, nullptr, [&](const Platform::Notification& n) {
            if (const auto* path = std::any_cast<std::string>(&n.userInfo)) ++answers[*path];
        });
    const auto switchTo = [&](const Application& app, int reads) {
        backend_->activate(app);
        ASSERT_TRUE(runMainLoopUntil([&] { return frontmost->pid() == app.processIdentifier; }));
        frontmost->bundleVersion();
        ASSERT_TRUE(runMainLoopUntil([&] { return answers[app.path] == reads; }));
    };
    const std::string missing = "No package version for " + portable.path;
    switchTo(kKrita, 1);
    switchTo(portable, 1);
    switchTo(kKrita, 1);
    switchTo(portable, 1);  // missing, but asked again only after a while
    EXPECT_EQ(frontmost->bundleVersion(), std::nullopt);
    time.advance(Platform::Workspace::kApplicationVersionRetryInterval);
    switchTo(kKrita, 1);
    switchTo(portable, 2);
    EXPECT_EQ(backend_->versionReads(kKrita.path), 1);
    EXPECT_EQ(backend_->versionReads(portable.path), 2);
    EXPECT_EQ(lines.count(missing), 1);  // said once

    // Installed meanwhile: the next read after the interval finds it and publishes it.
    backend_->setVersion(portable.path, "2.10.34-1");
    time.advance(Platform::Workspace::kApplicationVersionRetryInterval);
    EXPECT_EQ(frontmost->bundleVersion(), std::nullopt);
    ASSERT_TRUE(runMainLoopUntil([&] { return published()->bundleVersion()->value() == "2.10.34-1"; }));
    EXPECT_EQ(frontmost->bundleVersion(), "2.10.34-1");
}

TEST_F(FrontmostAppTest, DrawingApplicationsByExactIdentifier) {
    struct Case {
        const char* identifier;
        bool photoshop, clipStudio;
    } cases[] = {{"com.adobe.Photoshop", true, false}, {"jp.co.celsys.CLIPSTUDIOPAINT", false, true},
                 {"com.adobe.photoshop", false, false}, {"JP.CO.CELSYS.CLIPSTUDIOPAINT", false, false},
                 {"org.kde.krita", false, false}};
    auto frontmost = QVFrontmostApp::make();
    pid_t pid = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        backend_->activate(Application{++pid, c.identifier, std::string("/x/") + c.identifier + ".desktop", "App"});
        ASSERT_TRUE(runMainLoopUntil([&] { return frontmost->pid() == pid; }));
        EXPECT_EQ(frontmost->isPhotoshop(), c.photoshop);
        EXPECT_EQ(frontmost->isClipStudio(), c.clipStudio);
    }
}

TEST_F(FrontmostAppTest, ABareExecutableHasAPathButNoIdentifierOrVersion) {
    auto frontmost = QVFrontmostApp::make();
    backend_->activate(Application{555, "", "/opt/tool/bin/tool", "tool"});
    ASSERT_TRUE(runMainLoopUntil([&] { return frontmost->pid() == 555; }));
    EXPECT_EQ(frontmost->path(), "/opt/tool/bin/tool");
    EXPECT_EQ(frontmost->bundleIdentifier(), std::nullopt);
    EXPECT_EQ(frontmost->bundleVersion(), std::nullopt);
    EXPECT_EQ(backend_->versionReads("/opt/tool/bin/tool"), 0);
    EXPECT_EQ(published()->path()->value(), "/opt/tool/bin/tool");
    EXPECT_EQ(published()->bundleIdentifier()->value(), std::nullopt);
    EXPECT_EQ(published()->appID(), "tool");
    EXPECT_NE(frontmost->description().find(" tool v(null) (null)>"), std::string::npos) << frontmost->description();
}

// The production back end's versions, from the package tool; the rest scripted.
class PackageToolBackend final : public Platform::Workspace::ApplicationsBackend {
public:
    std::vector<Application> runningApplications() override { return recording.runningApplications(); }
    std::optional<std::string> versionOfApplicationAtPath(const std::string& path) override {
        return Platform::Workspace::debianPackageVersionOfPath(path);
    }
    std::optional<Application> applicationAtPath(const std::string& path) override { return recording.applicationAtPath(path); }
    bool launchApplicationAtPath(const std::string& path, QVError* error) override {
        return recording.launchApplicationAtPath(path, error);
    }
    std::vector<std::string> pinnedApplicationPaths() override { return {}; }
    std::optional<std::string> fileManagerPath() override { return std::nullopt; }

    RecordingApplicationsBackend recording;
};

TEST(FrontmostAppPackageTool, TheMainThreadNeverWaitsForIt) {
    const SlowPackageTool tool("1:5.1.5+dfsg-1");
    auto backend = std::make_shared<PackageToolBackend>();
    Platform::Workspace::setApplicationsBackend(backend);
    auto frontmost = QVFrontmostApp::make();
    backend->recording.activate(kKrita);
    ASSERT_TRUE(runMainLoopUntil([&] { return frontmost->pid() == kKrita.processIdentifier; }));
    const auto app = XRGlobal::globalSystem()->workspace()->frontmostApp();
    EXPECT_EQ(app->bundleIdentifier()->value(), "org.kde.krita");
    EXPECT_EQ(frontmost->bundleVersion(), std::nullopt);

    // The tool runs, held: the main thread got on with the activation meanwhile.
    const auto run = tool.waitForFirstRun();
    ASSERT_TRUE(run);
    EXPECT_TRUE(SlowPackageTool::isRunning(*run));
    EXPECT_EQ(app->bundleVersion()->value(), std::nullopt);

    tool.release();
    EXPECT_TRUE(runMainLoopUntil([&] { return app->bundleVersion()->value() == "1:5.1.5+dfsg-1"; }));
    EXPECT_EQ(frontmost->bundleVersion(), "1:5.1.5+dfsg-1");
    drainMainLoop();
    Platform::Workspace::setApplicationsBackend(nullptr);
}

}  // namespace
