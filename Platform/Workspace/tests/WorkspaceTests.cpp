// The workspace layer: the process's back end can be swapped for a recording one and back, and
// the GIO back end refuses a scheme nothing handles without launching anything.
#include <Platform/Workspace/RecordingWorkspaceBackend.h>
#include <Platform/Workspace/Workspace.h>

#include <gtest/gtest.h>

#include <memory>

using namespace Platform::Workspace;

TEST(Workspace, RecordingBackendTakesEveryOpenAndCanFail) {
    auto recording = std::make_shared<RecordingWorkspaceBackend>();
    setBackend(recording);
    QVError error;
    EXPECT_TRUE(openURL("https://example.com/a", &error));
    recording->setFails(true);
    EXPECT_FALSE(openURL("mailto:someone@example.com", &error));
    EXPECT_EQ(error.domain, "RecordingWorkspaceBackend");
    EXPECT_EQ(recording->openedURLs(), (std::vector<std::string>{"https://example.com/a", "mailto:someone@example.com"}));
    setBackend(nullptr);
    EXPECT_NE(backend(), recording);
}

TEST(Workspace, DefaultBackendFailsForASchemeWithoutHandler) {
    setBackend(nullptr);
    QVError error;
    EXPECT_FALSE(openURL("x-nexel-view-no-handler:nothing", &error));
    EXPECT_FALSE(error.description.empty());
}
