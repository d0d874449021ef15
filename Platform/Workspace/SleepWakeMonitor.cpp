#include "SleepWakeMonitor.h"

#include <Platform/Base/RunLoop.h>

#include <gio/gio.h>
#include <pthread.h>

#include <utility>

namespace Platform::Workspace {

SleepWakeMonitor::SleepWakeMonitor() : shared_(std::make_shared<Shared>()) {}

SleepWakeMonitor::~SleepWakeMonitor() {
    std::lock_guard guard(shared_->lock);
    shared_->handler = nullptr;
}

bool SleepWakeMonitor::start(Handler handler, QVError* error) {
    {
        std::lock_guard guard(shared_->lock);
        shared_->handler = std::move(handler);
    }
    if (started_) return true;
    started_ = startSource(error);
    return started_;
}

void SleepWakeMonitor::stop() {
    if (started_) stopSource();
    started_ = false;
    std::lock_guard guard(shared_->lock);
    shared_->handler = nullptr;
}

bool SleepWakeMonitor::isStarted() const {
    return started_;
}

void SleepWakeMonitor::deliver(bool willSleep) {
    Platform::RunLoop::main().post([weak = std::weak_ptr<Shared>(shared_), willSleep] {
        const auto shared = weak.lock();
        if (!shared) return;
        Handler handler;
        {
            std::lock_guard guard(shared->lock);
            handler = shared->handler;
        }
        if (handler) handler(willSleep);
    });
}

// A thread running its own GLib main context, subscribed to the signal on its connection.
struct LogindSleepWakeMonitor::Listener {
    GMainContext* context = nullptr;
    std::atomic<bool> stopping{false};
    GDBusConnection* connection = nullptr;
    guint subscription = 0;
    std::thread thread;
    LogindSleepWakeMonitor* owner = nullptr;

    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                         gpointer data) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
        gboolean willSleep = FALSE;
        g_variant_get(parameters, "(b)", &willSleep);
        static_cast<Listener*>(data)->owner->deliver(willSleep != FALSE);
    }

    ~Listener() {
        if (thread.joinable()) {
            stopping = true;
            g_main_context_wakeup(context);
            thread.join();
        }
        if (connection) {
            if (subscription) g_dbus_connection_signal_unsubscribe(connection, subscription);
            g_object_unref(connection);
        }
        if (context) g_main_context_unref(context);
    }
};

LogindSleepWakeMonitor::LogindSleepWakeMonitor(std::optional<std::string> busAddress)
    : busAddress_(std::move(busAddress)) {}

LogindSleepWakeMonitor::~LogindSleepWakeMonitor() {
    stopSource();
}

bool LogindSleepWakeMonitor::startSource(QVError* error) {
    auto listener = std::make_unique<Listener>();
    listener->owner = this;
    listener->context = g_main_context_new();
    // The connection and the subscription belong to the listener's own context, so its signals
    // are dispatched on the listener's thread and never need the application's GLib loop.
    g_main_context_push_thread_default(listener->context);
    GError* gerror = nullptr;
    if (busAddress_) {
        listener->connection = g_dbus_connection_new_for_address_sync(
            busAddress_->c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &gerror);
    } else {
        // A private connection: the shared one would dispatch on the context it was made on.
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &gerror);
        if (address) {
            listener->connection = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &gerror);
            g_free(address);
        }
    }
    if (listener->connection) {
        listener->subscription = g_dbus_connection_signal_subscribe(
            listener->connection, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
            "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Listener::onSignal, listener.get(), nullptr);
    }
    g_main_context_pop_thread_default(listener->context);
    if (!listener->connection) {
        QVSetError(error, "LogindSleepWakeMonitor", 1,
                   gerror && gerror->message ? gerror->message : "The system bus cannot be reached");
        if (gerror) g_error_free(gerror);
        return false;
    }
    Listener* raw = listener.get();
    listener->thread = std::thread([raw] {
        pthread_setname_np(pthread_self(), "logind-sleep");
        g_main_context_push_thread_default(raw->context);
        while (!raw->stopping) g_main_context_iteration(raw->context, TRUE);
        g_main_context_pop_thread_default(raw->context);
    });
    listener_ = std::move(listener);
    return true;
}

void LogindSleepWakeMonitor::stopSource() {
    listener_.reset();
}

void FakeSleepWakeMonitor::prepareForSleep(bool willSleep) {
    if (running_) deliver(willSleep);
}

bool FakeSleepWakeMonitor::startSource(QVError* error) {
    if (startFails_) {
        QVSetError(error, "FakeSleepWakeMonitor", 1, "Start fails");
        return false;
    }
    running_ = true;
    return true;
}

}  // namespace Platform::Workspace
