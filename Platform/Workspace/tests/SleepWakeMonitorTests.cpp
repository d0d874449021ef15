// Sleep and wake reach the handler on the main run loop in order: from the fake source, and from
// logind's signal on a private message bus where the test owns logind's name. A signal from a
// sender without that name, or with the wrong argument type, is ignored.
#include <Platform/Workspace/SleepWakeMonitor.h>

#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TempFolder.h>

#include "PrivateBus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace Platform::Workspace;

// GLib's own threads (the message bus worker) synchronise through primitives ThreadSanitizer does
// not see in the uninstrumented library: its allocations and frees on either side are reported
// as races. Only reports inside GLib and GIO are suppressed.
extern "C" const char* __tsan_default_suppressions() { return "race:libglib-2.0.so\nrace:libgio-2.0.so\n"; }

namespace {

// A round trip to the daemon: everything this connection sent before has been routed.
void ping(GDBusConnection* connection) {
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
}

void emit(GDBusConnection* connection, GVariant* parameters) {
    g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", parameters, nullptr);
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
}

}  // namespace

TEST(SleepWakeMonitor, FakeEventsReachTheHandlerOnTheMainLoopOnlyWhileStarted) {
    FakeSleepWakeMonitor monitor;
    std::vector<bool> events;
    monitor.prepareForSleep(true);  // not started: dropped
    ASSERT_TRUE(monitor.start([&](bool willSleep) { events.push_back(willSleep); }));
    monitor.prepareForSleep(true);
    monitor.prepareForSleep(false);
    EXPECT_TRUE(events.empty());  // delivered through the main loop, not inline
    ASSERT_TRUE(runMainLoopUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<bool>{true, false}));

    monitor.prepareForSleep(true);
    monitor.stop();  // an event already posted is dropped with the handler
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    EXPECT_EQ(events.size(), 2u);

    FakeSleepWakeMonitor failing;
    failing.setStartFails(true);
    QVError error;
    EXPECT_FALSE(failing.start([](bool) {}, &error));
    EXPECT_FALSE(failing.isStarted());
    EXPECT_EQ(error.domain, "FakeSleepWakeMonitor");
}

TEST(SleepWakeMonitor, LogindSignalOnAPrivateBus) {
    PrivateBus bus;
    GDBusConnection* logind = bus.connect();
    ASSERT_NE(logind, nullptr);
    GDBusConnection* stranger = bus.connect();
    ASSERT_NE(stranger, nullptr);
    ASSERT_TRUE(ownName(logind, "org.freedesktop.login1"));

    std::vector<bool> events;
    {
        LogindSleepWakeMonitor monitor(bus.address);
        QVError error;
        ASSERT_TRUE(monitor.start([&](bool willSleep) { events.push_back(willSleep); }, &error)) << error.description;
        // The match rule reaches the daemon asynchronously: repeat the first signal until it lands.
        ASSERT_TRUE(runMainLoopUntil([&] {
            if (events.empty()) emit(logind, g_variant_new("(b)", TRUE));
            return !events.empty();
        }));
        ping(logind);  // every "will sleep" of the loop above is on its way before what follows
        emit(stranger, g_variant_new("(b)", FALSE));  // not logind
        ping(stranger);
        emit(logind, g_variant_new("(s)", "no"));     // wrong argument
        emit(logind, g_variant_new("(b)", FALSE));
        emit(logind, g_variant_new("(b)", TRUE));
        const auto afterFirstSleeps = [&] {
            auto it = events.begin();
            while (it != events.end() && *it) ++it;
            return std::vector<bool>(it, events.end());
        };
        ASSERT_TRUE(runMainLoopUntil([&] { return afterFirstSleeps().size() >= 2; }));
        EXPECT_EQ(afterFirstSleeps(), (std::vector<bool>{false, true}));
    }
    g_object_unref(stranger);
    g_object_unref(logind);
}

TEST(SleepWakeMonitor, LogindStartFailsWithoutABus) {
    TempFolder folder;
    LogindSleepWakeMonitor monitor("unix:path=" + (folder.path() / "none").string());
    QVError error;
    EXPECT_FALSE(monitor.start([](bool) {}, &error));
    EXPECT_EQ(error.domain, "LogindSleepWakeMonitor");
}
