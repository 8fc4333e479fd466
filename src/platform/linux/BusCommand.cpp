// The `plim` command's calls on the running Plim, through libdbus alone. The command is what a
// desktop binding runs to start a dictation or push-to-talk: everything it loads before the call
// reaches Plim is time in which the user's first word goes unheard.
#include <dbus/dbus.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/linux/CommandLine.hpp"
#include "platform/linux/control/ControlNames.hpp"

namespace plim {

namespace {

constexpr int replyTimeoutMs = 10000;

struct ConnectionClose {
    void operator()(DBusConnection* bus) const {
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
    }
};
struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

struct Error {
    Error() { dbus_error_init(&error); }
    ~Error() { dbus_error_free(&error); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    bool notRunning() const {
        return dbus_error_has_name(&error, DBUS_ERROR_SERVICE_UNKNOWN) ||
               dbus_error_has_name(&error, DBUS_ERROR_NAME_HAS_NO_OWNER);
    }
    DBusError error;
};

Message callFor(const CommandLine& commandLine) {
    using namespace linux_desktop;
    if (!commandLine.method.empty()) {
        return Message(dbus_message_new_method_call(controlServiceName, controlObjectPath,
                                                    controlInterfaceName,
                                                    commandLine.method.c_str()));
    }
    Message get(dbus_message_new_method_call(controlServiceName, controlObjectPath,
                                             DBUS_INTERFACE_PROPERTIES, "Get"));
    const char* interface = controlInterfaceName;
    const char* property = "Phase";
    if (get && !dbus_message_append_args(get.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                                         &property, DBUS_TYPE_INVALID)) {
        return nullptr;
    }
    return get;
}

// The phase from a Get reply: a variant holding a string.
std::string phaseOf(DBusMessage* reply) {
    DBusMessageIter arguments;
    if (!dbus_message_iter_init(reply, &arguments) ||
        dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_VARIANT) {
        return {};
    }
    DBusMessageIter value;
    dbus_message_iter_recurse(&arguments, &value);
    if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_STRING) return {};
    const char* text = nullptr;
    dbus_message_iter_get_basic(&value, &text);
    return text ? text : "";
}

}  // namespace

int sendCommand(const CommandLine& commandLine) {
    Error connectError;
    // A private connection: the library's shared one would stay open past this function.
    std::unique_ptr<DBusConnection, ConnectionClose> bus(
        dbus_bus_get_private(DBUS_BUS_SESSION, &connectError.error));
    if (!bus) return commandExitStatus(commandLine, CommandAnswer::notRunning, {});
    dbus_connection_set_exit_on_disconnect(bus.get(), FALSE);
    const Message call = callFor(commandLine);
    if (!call) return commandExitStatus(commandLine, CommandAnswer::failed, "out of memory");
    // Only a Plim that runs answers; the bus must not start one to receive a command.
    dbus_message_set_auto_start(call.get(), FALSE);
    Error callError;
    const Message reply(dbus_connection_send_with_reply_and_block(
        bus.get(), call.get(), replyTimeoutMs, &callError.error));
    if (!reply) {
        if (callError.notRunning()) {
            return commandExitStatus(commandLine, CommandAnswer::notRunning, {});
        }
        return commandExitStatus(commandLine, CommandAnswer::failed,
                                 callError.error.message ? callError.error.message : "");
    }
    return commandExitStatus(commandLine, CommandAnswer::done,
                             commandLine.method.empty() ? phaseOf(reply.get()) : std::string());
}

}  // namespace plim
