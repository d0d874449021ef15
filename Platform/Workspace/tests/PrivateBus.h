#pragma once
// A private message bus for the workspace tests, and owning a well-known name on it.
#include <QVTestSupport/TempFolder.h>

#include <gio/gio.h>

#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

// dbus-daemon on a socket of a temporary folder, for the life of the object.
struct PrivateBus {
    TempFolder folder;
    pid_t pid = -1;
    std::string address;

    PrivateBus() {
        address = "unix:path=" + (folder.path() / "bus").string();
        const std::string config = folder.write("bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>" + address + "</listen>"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n").string();
        pid = ::fork();
        if (pid == 0) {
            ::execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", ("--config-file=" + config).c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~PrivateBus() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // A connection, once the daemon accepts one (it starts in another process: real time).
    GDBusConnection* connect() const {
        for (int i = 0; i < 1000; ++i) {
            GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            if (connection) return connection;
            ::usleep(10000);
        }
        return nullptr;
    }
};

inline bool ownName(GDBusConnection* connection, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;
}


// One object under a well-known name of the bus, served on a thread of its own (the call under
// test may block its caller). Each call reaches the handler on that thread, which answers it.
class PrivateBusObject {
public:
    using Handler = std::function<void(GVariant* parameters, GDBusMethodInvocation* invocation)>;

    PrivateBusObject(const PrivateBus& bus, const char* name, const char* path, const char* xml, Handler handler)
        : handler_(std::move(handler)), connection_(bus.connect()) {
        if (!connection_ || !ownName(connection_, name)) return;
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
        if (!node_) return;
        static const GDBusInterfaceVTable vtable = {&PrivateBusObject::handle, nullptr, nullptr, {}};
        g_main_context_push_thread_default(context_);
        registration_ = g_dbus_connection_register_object(connection_, path, node_->interfaces[0], &vtable, this, nullptr, nullptr);
        g_main_context_pop_thread_default(context_);
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
    }
    ~PrivateBusObject() {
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
    PrivateBusObject(const PrivateBusObject&) = delete;
    PrivateBusObject& operator=(const PrivateBusObject&) = delete;
    bool ready() const { return registration_ != 0; }

private:
    static void handle(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       GDBusMethodInvocation* invocation, gpointer self) {
        static_cast<PrivateBusObject*>(self)->handler_(parameters, invocation);
    }

    Handler handler_;
    GDBusConnection* connection_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    guint registration_ = 0;
    std::thread thread_;
};
