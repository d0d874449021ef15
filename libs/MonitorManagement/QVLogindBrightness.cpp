#include "QVLinuxBacklight.h"

#include <gio/gio.h>

namespace {

constexpr int kCallTimeoutMs = 5000;

class GDBusLogindBrightness final : public QVLogindBrightness {
public:
    explicit GDBusLogindBrightness(std::string address) : address_(std::move(address)) {}

    bool setBrightness(const std::string& subsystem, const std::string& name, uint32_t value, std::string* reason) override {
        GError* error = nullptr;
        GDBusConnection* connection = nullptr;
        if (address_.empty()) {
            connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
        } else {
            connection = g_dbus_connection_new_for_address_sync(
                address_.c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
        }
        if (!connection) return failed(error, reason);
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto", "org.freedesktop.login1.Session",
            "SetBrightness", g_variant_new("(ssu)", subsystem.c_str(), name.c_str(), value), nullptr,
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
        g_object_unref(connection);
        if (!reply) return failed(error, reason);
        g_variant_unref(reply);
        return true;
    }

private:
    static bool failed(GError* error, std::string* reason) {
        if (reason) *reason = error && error->message ? error->message : "the login manager did not answer";
        if (error) g_error_free(error);
        return false;
    }

    const std::string address_;
};

}  // namespace

std::shared_ptr<QVLogindBrightness> QVLogindBrightness::systemBus(std::string address) {
    return std::make_shared<GDBusLogindBrightness>(std::move(address));
}
