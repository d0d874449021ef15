// The frontmost-application publisher over the recording applications back end.
#include "GlobalTestSupport.h"

#include <RuntimeSystem_v2/QVFrontmostApp.h>
#include <RuntimeSystem_v2/XRGlobal.h>

#include <Platform/Workspace/RecordingApplicationsBackend.h>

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
    backend_->activate(kKrita);
    ASSERT_TRUE(runMainLoopUntil([&] { return told.size() == 3; }));
    drainMainLoop();
    EXPECT_EQ(told, (std::map<std::string, int>{{"runningApplication", 1}, {"localizedName", 1}, {"bundleIdentifier", 1}}));
    const auto app = published();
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

TEST_F(FrontmostAppTest, AVersionIsReadOncePerPath) {
    auto frontmost = QVFrontmostApp::make();
    for (const auto& app : {kKrita, kGimp, kKrita}) {
        backend_->activate(app);
        ASSERT_TRUE(runMainLoopUntil([&] { return frontmost->pid() == app.processIdentifier; }));
        frontmost->bundleVersion();
    }
    EXPECT_EQ(backend_->versionReads(kKrita.path), 1);
    EXPECT_EQ(backend_->versionReads(kGimp.path), 1);  // an unknown version is remembered too
    EXPECT_EQ(frontmost->bundleVersion(), "1:5.1.5+dfsg-1");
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

}  // namespace
