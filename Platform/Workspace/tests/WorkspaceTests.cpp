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
    explicit FakeLogind(const PrivateBus& bus) {
        connection_ = bus.connect();
        if (!connection_ || !ownName(connection_, "org.freedesktop.login1")) return;
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        g_main_context_push_thread_default(context_);
        static const char* kXml =
            "<node><interface name='org.freedesktop.login1.Manager'>"
            "<method name='Reboot'><arg type='b' name='interactive' direction='in'/></method>"
            "</interface></node>";
        node_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakeLogind::handle, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/login1",
                                                          node_->interfaces[0], &vtable, this, nullptr, nullptr);
        g_main_context_pop_thread_default(context_);
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
    }
    ~FakeLogind() {
        if (thread_.joinable()) {
            g_main_loop_quit(loop_);
            thread_.join();
        }
        if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
        if (node_) g_dbus_node_info_unref(node_);
        if (loop_) g_main_loop_unref(loop_);
        if (context_) g_main_context_unref(context_);
        if (connection_) g_object_unref(connection_);
    }
    bool ready() const { return registration_ != 0; }
    void setRefuses(bool refuses) { refuses_ = refuses; }
    std::vector<bool> calls() const {
        std::lock_guard guard(lock_);
        return calls_;
    }

private:
    static void handle(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* logind = static_cast<FakeLogind*>(self);
        gboolean interactive = FALSE;
        g_variant_get(parameters, "(b)", &interactive);
        {
            std::lock_guard guard(logind->lock_);
            logind->calls_.push_back(interactive);
        }
        if (logind->refuses_) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                       "Not authorised");
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    GDBusConnection* connection_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    guint registration_ = 0;
    std::thread thread_;
    std::atomic<bool> refuses_{false};
    mutable std::mutex lock_;
    std::vector<bool> calls_;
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
