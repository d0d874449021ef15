// The workspace layer: the process's back end can be swapped for a recording one and back; the
// GIO back end refuses a scheme nothing handles without launching anything, keeps the badge, and
// asks logind (a fake on a private bus) for an interactive restart.
#include <Platform/Workspace/RecordingWorkspaceBackend.h>
#include <Platform/Workspace/Workspace.h>

#include <QVTestSupport/TempFolder.h>

#include "PrivateBus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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

TEST(Workspace, RecordingBackendTakesSettingsPanesRestartsAndBadges) {
    auto recording = std::make_shared<RecordingWorkspaceBackend>();
    setBackend(recording);
    EXPECT_TRUE(openSettingsPane({"gnome-display-panel.desktop", "kcm_kscreen.desktop"}));
    EXPECT_TRUE(requestRestart());
    setBadgeLabel(std::string("1"));
    setBadgeLabel(std::nullopt);
    EXPECT_EQ(badgeLabel(), std::nullopt);
    recording->setFails(true);
    QVError error;
    EXPECT_FALSE(requestRestart(&error));
    EXPECT_EQ(error.domain, "RecordingWorkspaceBackend");
    EXPECT_EQ(recording->openedSettingsPanes(),
              (std::vector<std::vector<std::string>>{{"gnome-display-panel.desktop", "kcm_kscreen.desktop"}}));
    EXPECT_EQ(recording->restartRequests(), 2);
    EXPECT_EQ(recording->badgeHistory(), (std::vector<std::optional<std::string>>{"1", std::nullopt}));
    setBackend(nullptr);
}

TEST(Workspace, BadgeObserversHearEachChangeOnceUntilRemoved) {
    setBackend(std::make_shared<RecordingWorkspaceBackend>());
    std::vector<std::optional<std::string>> heard;
    const int token = addBadgeObserver([&](const std::optional<std::string>& label) {
        EXPECT_EQ(badgeLabel(), label) << "the back end has it first";
        heard.push_back(label);
    });
    for (const std::optional<std::string>& label : {std::optional<std::string>("Krita"), {"Krita"}, {"GIMP"},
                                                    {std::nullopt}, {std::nullopt}})
        setBadgeLabel(label);
    removeBadgeObserver(token);
    setBadgeLabel(std::string("after"));
    EXPECT_EQ(heard, (std::vector<std::optional<std::string>>{"Krita", "GIMP", std::nullopt}));
    setBackend(nullptr);
}

TEST(Workspace, DefaultBackendKeepsTheBadge) {
    setBackend(nullptr);
    setBadgeLabel(std::string("!"));
    EXPECT_EQ(badgeLabel(), std::optional<std::string>("!"));
    setBadgeLabel(std::nullopt);
    EXPECT_EQ(badgeLabel(), std::nullopt);
}

namespace {

// logind's Reboot method on a private bus, served on a thread of its own (the call under test
// blocks the main thread). It records each call's interactive flag and refuses when told to.
class FakeLogind {
public:
    explicit FakeLogind(const PrivateBus& bus)
        : object_(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                  "<node><interface name='org.freedesktop.login1.Manager'>"
                  "<method name='Reboot'><arg type='b' name='interactive' direction='in'/></method>"
                  "</interface></node>",
                  [this](GVariant* parameters, GDBusMethodInvocation* invocation) { handle(parameters, invocation); }) {}
    bool ready() const { return object_.ready(); }
    void setRefuses(bool refuses) { refuses_ = refuses; }
    std::vector<bool> calls() const {
        std::lock_guard guard(lock_);
        return calls_;
    }

private:
    void handle(GVariant* parameters, GDBusMethodInvocation* invocation) {
        gboolean interactive = FALSE;
        g_variant_get(parameters, "(b)", &interactive);
        {
            std::lock_guard guard(lock_);
            calls_.push_back(interactive);
        }
        if (refuses_) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                       "Not authorised");
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    std::atomic<bool> refuses_{false};
    mutable std::mutex lock_;
    std::vector<bool> calls_;
    // Last: it stops serving before the fields its handler uses go.
    PrivateBusObject object_;
};

}  // namespace

// The system bus is this process's GIO singleton: one test walks it from absent to answering.
TEST(Workspace, DefaultBackendAsksLogindForAnInteractiveRestart) {
    setBackend(nullptr);
    TempFolder nowhere;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (nowhere.path() / "none").string()).c_str(), 1);
    QVError error;
    EXPECT_FALSE(requestRestart(&error));
    EXPECT_FALSE(error.description.empty());

    PrivateBus bus;
    FakeLogind logind(bus);
    ASSERT_TRUE(logind.ready());
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address.c_str(), 1);
    error = {};
    EXPECT_TRUE(requestRestart(&error)) << error.description;
    logind.setRefuses(true);
    EXPECT_FALSE(requestRestart(&error));
    EXPECT_NE(error.description.find("Not authorised"), std::string::npos) << error.description;
    EXPECT_EQ(logind.calls(), (std::vector<bool>{true, true}));
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}
