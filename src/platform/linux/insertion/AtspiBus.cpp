#include "platform/linux/insertion/AtspiBus.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <string>

#include "platform/linux/common/GlibHandles.hpp"
// Last: Xlib's macros would clash with the headers above.
#include "platform/linux/common/X11Display.hpp"

namespace plim::linux_desktop {

std::optional<bool> readIsEnabled(bool startIfNeeded) {
    GErrorSlot error;
    GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) return std::nullopt;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
        startIfNeeded ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START,
        atspiCallTimeoutMs, nullptr, error.out());
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<bool> enabled;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
        enabled = g_variant_get_boolean(value) != FALSE;
    }
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
    return enabled;
}

namespace {

// The accessibility bus's address, looked for where libatspi looks, in its order.
std::optional<std::string> accessibilityBusAddress(const DesktopSession& session) {
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address) {
        return address;
    }
    if (session.x11Display && !session.waylandDisplay) {
        X11Display display;
        if (display) {
            if (auto address = display.textProperty(display.root(), "AT_SPI_BUS")) {
                return address;
            }
        }
    }
    GErrorSlot error;
    GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) return std::nullopt;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, atspiCallTimeoutMs, nullptr, error.out());
    if (!reply) return std::nullopt;
    const gchar* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    std::optional<std::string> found;
    if (address && *address) found = address;
    g_variant_unref(reply);
    return found;
}

// The connection of our own to the accessibility bus, for the calls made without waiting.
GRef<GDBusConnection>& ownConnection() {
    static GRef<GDBusConnection> connection;
    return connection;
}

}  // namespace

GDBusConnection* accessibilityBus() {
    return ownConnection().get();
}

// libatspi ends the process when it cannot reach the bus at its first use, and cannot try
// again later: it is set up only once the bus is known to answer.
bool accessibilityBusAnswers(const DesktopSession& session) {
    const auto address = accessibilityBusAddress(session);
    if (!address) return false;
    GErrorSlot error;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out());
    if (!connection) return false;
    if (ownConnection()) {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    } else {
        ownConnection().reset(connection);
    }
    return true;
}

void requestEnabled() {
    GErrorSlot error;
    GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) return;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, atspiCallTimeoutMs, nullptr, error.out());
    if (reply) g_variant_unref(reply);
}

}  // namespace plim::linux_desktop
