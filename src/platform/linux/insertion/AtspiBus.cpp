#include "platform/linux/insertion/AtspiBus.hpp"

#include <dbus/dbus.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/common/DesktopSession.hpp"
#include "platform/linux/common/GlibHandles.hpp"
// Last: Xlib's macros would clash with the headers above.
#include "platform/linux/common/X11Display.hpp"

namespace plim::linux_desktop {

namespace {

constexpr const char* launcherName = "org.a11y.Bus";
constexpr const char* launcherPath = "/org/a11y/bus";
constexpr const char* statusInterface = "org.a11y.Status";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

// Set once this process has switched accessibility on, until it is put back.
bool switchedOn = false;

struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

struct ConnectionClose {
    void operator()(DBusConnection* connection) const {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
using PrivateConnection = std::unique_ptr<DBusConnection, ConnectionClose>;

// libdbus rather than GDBus: GDBus starts two threads for its first call that stay for the
// life of an otherwise idle program, and libdbus still works inside an exit handler. A private
// connection of our own, kept while it lasts: libdbus's shared one ends the process when the
// bus goes away.
DBusConnection* sessionBus() {
    static PrivateConnection bus;
    if (bus && !dbus_connection_get_is_connected(bus.get())) bus.reset();
    if (!bus) {
        DBusError error;
        dbus_error_init(&error);
        bus.reset(dbus_bus_get_private(DBUS_BUS_SESSION, &error));
        dbus_error_free(&error);
        if (bus) dbus_connection_set_exit_on_disconnect(bus.get(), FALSE);
    }
    return bus.get();
}

// The reply to `request`, or none when the call failed or took longer than `timeoutMs`.
Message call(DBusConnection* connection, const Message& request, int timeoutMs) {
    if (!connection || !request) return nullptr;
    DBusError error;
    dbus_error_init(&error);
    Message reply(
        dbus_connection_send_with_reply_and_block(connection, request.get(), timeoutMs, &error));
    dbus_error_free(&error);
    return reply;
}

Message launcherCall(const char* interface, const char* method, bool startIfNeeded) {
    Message request(dbus_message_new_method_call(launcherName, launcherPath, interface, method));
    if (request) dbus_message_set_auto_start(request.get(), startIfNeeded ? TRUE : FALSE);
    return request;
}

std::optional<bool> booleanInVariant(DBusMessageIter& at) {
    if (dbus_message_iter_get_arg_type(&at) != DBUS_TYPE_VARIANT) return std::nullopt;
    DBusMessageIter inner;
    dbus_message_iter_recurse(&at, &inner);
    if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_BOOLEAN) return std::nullopt;
    dbus_bool_t value = FALSE;
    dbus_message_iter_get_basic(&inner, &value);
    return value != FALSE;
}

struct LauncherStatus {
    std::optional<bool> enabled;
    std::optional<bool> screenReader;
};

LauncherStatus readStatus(bool startIfNeeded, int timeoutMs) {
    Message request = launcherCall(propertiesInterface, "GetAll", startIfNeeded);
    const char* interface = statusInterface;
    if (!request ||
        !dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_INVALID)) {
        return {};
    }
    const Message reply = call(sessionBus(), request, timeoutMs);
    LauncherStatus status;
    DBusMessageIter args;
    if (!reply || !dbus_message_iter_init(reply.get(), &args) ||
        dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_ARRAY) {
        return status;
    }
    DBusMessageIter entries;
    dbus_message_iter_recurse(&args, &entries);
    for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next(&entries)) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&entries, &entry);
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
        const char* name = nullptr;
        dbus_message_iter_get_basic(&entry, &name);
        dbus_message_iter_next(&entry);
        const std::string_view property(name);
        if (property == "IsEnabled") status.enabled = booleanInVariant(entry);
        if (property == "ScreenReaderEnabled") status.screenReader = booleanInVariant(entry);
    }
    return status;
}

bool writeEnabled(bool enabled, bool startIfNeeded, int timeoutMs) {
    Message request = launcherCall(propertiesInterface, "Set", startIfNeeded);
    if (!request) return false;
    const char* interface = statusInterface;
    const char* property = "IsEnabled";
    const dbus_bool_t value = enabled ? TRUE : FALSE;
    DBusMessageIter args, variant;
    dbus_message_iter_init_append(request.get(), &args);
    if (!dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &interface) ||
        !dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &property) ||
        !dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING,
                                          &variant)) {
        return false;
    }
    if (!dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &value)) {
        dbus_message_iter_abandon_container(&args, &variant);
        return false;
    }
    if (!dbus_message_iter_close_container(&args, &variant)) return false;
    return call(sessionBus(), request, timeoutMs) != nullptr;
}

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
    const Message reply =
        call(sessionBus(), launcherCall("org.a11y.Bus", "GetAddress", true), atspiCallTimeoutMs);
    const char* address = nullptr;
    if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &address,
                                         DBUS_TYPE_INVALID)) {
        return std::nullopt;
    }
    if (!address || !*address) return std::nullopt;
    return address;
}

// The connection of our own to the accessibility bus, for the calls made without waiting, and
// the calls that wait for it while it is being opened.
struct OwnConnection {
    GRef<GDBusConnection> connection;
    bool opening = false;
    std::vector<std::function<void(GDBusConnection*)>> waiting;
};
OwnConnection& ownConnection() {
    static OwnConnection own;
    return own;
}

// The accessibility bus's address, once it was found to answer.
std::optional<std::string>& answeringAddress() {
    static std::optional<std::string> address;
    return address;
}

}  // namespace

std::optional<bool> readIsEnabled(bool startIfNeeded) {
    return readStatus(startIfNeeded, atspiCallTimeoutMs).enabled;
}

// Opened at the first call that needs it rather than at start-up: GDBus starts its worker
// threads with its first connection, and an idle program that has not inserted yet needs none.
// Opening it talks to the bus (authentication, Hello), so it is asked for without waiting.
void withAccessibilityBus(std::function<void(GDBusConnection*)> use) {
    OwnConnection& own = ownConnection();
    if (own.connection && g_dbus_connection_is_closed(own.connection.get())) {
        own.connection.reset();
    }
    if (own.connection) return use(own.connection.get());
    if (!answeringAddress()) return use(nullptr);
    own.waiting.push_back(std::move(use));
    if (std::exchange(own.opening, true)) return;
    g_dbus_connection_new_for_address(
        answeringAddress()->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            OwnConnection& opened = ownConnection();
            opened.connection.reset(g_dbus_connection_new_for_address_finish(result, nullptr));
            opened.opening = false;
            // A failed opening answers null to every waiting call; the next one tries again.
            for (auto& waiting : std::exchange(opened.waiting, {})) {
                waiting(opened.connection.get());
            }
        },
        nullptr);
}

// libatspi ends the process when it cannot reach the bus at its first use, and cannot try
// again later: it is set up only once the bus is known to answer. The greeting every bus
// client sends first is the probe, given up after the usual bound.
bool accessibilityBusAnswers(const DesktopSession& session) {
    const auto address = accessibilityBusAddress(session);
    if (!address) return false;
    DBusError error;
    dbus_error_init(&error);
    const PrivateConnection connection(dbus_connection_open_private(address->c_str(), &error));
    dbus_error_free(&error);
    if (!connection) return false;
    const Message hello(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                     DBUS_INTERFACE_DBUS, "Hello"));
    if (call(connection.get(), hello, atspiCallTimeoutMs) == nullptr) return false;
    answeringAddress() = *address;
    return true;
}

void requestEnabled() {
    const std::optional<bool> found = readStatus(true, atspiCallTimeoutMs).enabled;
    if (found == true) return;
    // Only a value read as off is put back: an unknown one is left to whoever set it.
    if (writeEnabled(true, true, atspiCallTimeoutMs) && found == false) switchedOn = true;
}

// Someone who wanted accessibility while we ran cannot be told from our own switch, but a
// screen reader can: the launcher switches accessibility on with it, and it needs it on.
// Whoever switched it off meanwhile needs nothing from us either. Neither call starts the
// launcher: gone, it has nobody to announce the change to until it starts again.
void restoreEnabled() {
    if (!std::exchange(switchedOn, false)) return;
    const LauncherStatus now = readStatus(false, restoreCallTimeoutMs);
    if (now.enabled != true || now.screenReader == true) return;
    writeEnabled(false, false, restoreCallTimeoutMs);
}

}  // namespace plim::linux_desktop
