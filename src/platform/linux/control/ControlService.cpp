/*
 * ControlService is a virtual object that answers every message on its path itself. claim exports
 * the object first, then asks for the well-known name without queueing. handleMessage refuses
 * callers of another user, hands Introspect back to Qt and answers Properties calls from the
 * CurrentStatus callback. For a listed method it replies first, then runs the command or
 * push-to-talk on a later event-loop turn. statusChanged compares the current status with told_,
 * the status last announced (set at claim), and signals only the differences.
 */
#include "platform/linux/control/ControlService.hpp"

#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QTimer>
#include <QVariantMap>
#include <optional>
#include <variant>

#include "platform/linux/common/DBusCaller.hpp"

namespace plim::linux_desktop {

namespace {

const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString phaseProperty = QStringLiteral("Phase");
const QString toolTipProperty = QStringLiteral("ToolTip");
const QString keptProperty = QStringLiteral("HasKeptRecording");

QString phaseName(DictationPhase phase) {
    // The name's bytes are read with an explicit size, since a string_view need not end in a null.
    const std::string_view name = controlName(phase);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// A method: one of the commands, or push-to-talk's press (true) or release (false).
using Method = std::variant<ControlCommand, bool>;

// One table serves both dispatch and introspection, so each name here is both callable and listed.
constexpr std::pair<const char*, Method> methods[] = {
    {"Toggle", ControlCommand::toggle}, {"Start", ControlCommand::start},
    {"Stop", ControlCommand::stop},     {"Cancel", ControlCommand::cancel},
    {"Retry", ControlCommand::retry},   {"OpenSettings", ControlCommand::openSettings},
    {"Quit", ControlCommand::quit},     {"PushToTalkPress", true},
    {"PushToTalkRelease", false},
};

// Exact, case-sensitive match against the table; an unknown name gives nullopt and the caller
// answers UnknownMethod.
std::optional<Method> methodNamed(const QString& name) {
    for (const auto& [method, what] : methods) {
        if (name == QLatin1String(method)) return what;
    }
    return std::nullopt;
}

}  // namespace

ControlService::ControlService(QDBusConnection bus, Perform perform, CurrentStatus currentStatus)
    : bus_(std::move(bus)),
      perform_(std::move(perform)),
      currentStatus_(std::move(currentStatus)) {}

ControlService::~ControlService() {
    // Nothing is registered after a taken or unavailable claim, because claim withdraws its own
    // object in those cases.
    if (!registered_) return;
    bus_.unregisterObject(QString::fromLatin1(controlObjectPath));
    bus_.unregisterService(QString::fromLatin1(controlServiceName));
}

ControlService::Claim ControlService::claim() {
    // Without the bus's own interface there is no way to ask for a name.
    if (!bus_.isConnected() || bus_.interface() == nullptr) return Claim::unavailable;
    const QString path = QString::fromLatin1(controlObjectPath);
    if (!bus_.registerVirtualObject(path, this)) return Claim::unavailable;
    // Not queued: a second Plim must learn at once that the first one runs, rather than wait
    // for the name behind it.
    const auto reply = bus_.interface()->registerService(
        QString::fromLatin1(controlServiceName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        registered_ = true;
        // told_ starts from the status at the moment the name is owned, so the first statusChanged
        // reports only what changed after it.
        told_ = currentStatus_();
        return Claim::owned;
    }
    // A process without the name exports nothing. An invalid reply means the bus failed, giving
    // unavailable; a valid reply other than ServiceRegistered means someone else holds the name,
    // giving taken.
    bus_.unregisterObject(path);
    return reply.isValid() ? Claim::taken : Claim::unavailable;
}

QVariantMap ControlService::properties(const ControlStatus& status) const {
    // Two strings and a bool, matching the types that introspect declares.
    return {{phaseProperty, phaseName(status.phase)},
            {toolTipProperty, QString::fromStdString(status.toolTip)},
            {keptProperty, status.keptRecording}};
}

void ControlService::statusChanged() {
    if (!registered_) return;
    const ControlStatus now = currentStatus_();
    const QString path = QString::fromLatin1(controlObjectPath);
    const QString interface = QString::fromLatin1(controlInterfaceName);
    // PhaseChanged is sent only for a new phase, and always before PropertiesChanged.
    if (now.phase != told_.phase) {
        auto signal = QDBusMessage::createSignal(path, interface, QStringLiteral("PhaseChanged"));
        signal << phaseName(now.phase);
        bus_.send(signal);
    }
    QVariantMap changed = properties(now);
    const QVariantMap before = properties(told_);
    // Drops each value that equals the one last told: if only the tooltip changed, changed ends up
    // holding ToolTip alone.
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (changed.value(it.key()) == it.value()) changed.remove(it.key());
    }
    // Updated even when nothing is sent, so the next comparison starts from this status.
    told_ = now;
    if (changed.isEmpty()) return;
    auto signal =
        QDBusMessage::createSignal(path, propertiesInterface, QStringLiteral("PropertiesChanged"));
    // The standard arguments: the interface, the changed values and an empty list of invalidated
    // names.
    signal << interface << changed << QStringList{};
    bus_.send(signal);
}

QString ControlService::introspect(const QString&) const {
    QString xml = QStringLiteral(
                      "  <interface name=\"%1\">\n"
                      "    <property name=\"Phase\" type=\"s\" access=\"read\"/>\n"
                      "    <property name=\"ToolTip\" type=\"s\" access=\"read\"/>\n"
                      "    <property name=\"HasKeptRecording\" type=\"b\" access=\"read\"/>\n"
                      "    <signal name=\"PhaseChanged\">\n"
                      "      <arg name=\"phase\" type=\"s\" direction=\"out\"/>\n"
                      "    </signal>\n")
                      .arg(QLatin1String(controlInterfaceName));
    // Methods are listed without arguments, matching handleMessage, which accepts only an empty
    // signature.
    for (const auto& method : methods) {
        xml += QStringLiteral("    <method name=\"%1\">\n    </method>\n")
                   .arg(QLatin1String(method.first));
    }
    return xml + QStringLiteral("  </interface>\n");
}

bool ControlService::handleMessage(const QDBusMessage& call, const QDBusConnection& bus) {
    // Checked before anything else, so Introspect and property reads are refused to other users
    // too.
    if (!callerIsOwnUser(bus, call)) {
        bus.send(ownUserOnlyRefusal(call));
        return true;
    }
    const QString interface = call.interface();
    // Qt answers the introspection from introspect().
    if (call.member() == QLatin1String("Introspect") &&
        (interface.isEmpty() ||
         interface == QLatin1String("org.freedesktop.DBus.Introspectable"))) {
        return false;
    }
    if (interface == propertiesInterface) {
        bus.send(answerProperties(call));
        return true;
    }
    const auto method = methodNamed(call.member());
    // Arguments of any kind, or a named interface other than this one, make the call unknown; an
    // empty interface is accepted.
    if (!method || !call.signature().isEmpty() ||
        (!interface.isEmpty() && interface != QLatin1String(controlInterfaceName))) {
        bus.send(call.createErrorReply(
            QDBusError::UnknownMethod,
            QStringLiteral("No method %1.%2 here").arg(interface, call.member())));
        return true;
    }
    bus.send(call.createReply());
    // After the reply: a quit must not end the process before the caller hears back.
    QTimer::singleShot(0, this, [this, method = *method] {
        if (const auto* command = std::get_if<ControlCommand>(&method)) {
            perform_(*command);
        } else if (pushToTalk_) {
            pushToTalk_(std::get<bool>(method));
        }
    });
    return true;
}

QDBusMessage ControlService::answerProperties(const QDBusMessage& call) const {
    const QVariantList arguments = call.arguments();
    const QString interface = arguments.value(0).toString();
    // An empty interface name is taken to mean this interface.
    if (!interface.isEmpty() && interface != QLatin1String(controlInterfaceName)) {
        return call.createErrorReply(QDBusError::UnknownInterface,
                                     QStringLiteral("No interface %1 here").arg(interface));
    }
    // A Get with the wrong arguments fails the signature check and ends as UnknownMethod below.
    if (call.member() == QLatin1String("Get") && call.signature() == QLatin1String("ss")) {
        // Reads the live status rather than told_, so a read may be ahead of the last signal sent.
        const QVariantMap all = properties(currentStatus_());
        const auto found = all.find(arguments.at(1).toString());
        if (found == all.end()) {
            return call.createErrorReply(
                QDBusError::UnknownProperty,
                QStringLiteral("No property %1 here").arg(arguments.at(1).toString()));
        }
        // Wrapped in QDBusVariant so the reply's signature is v, as Get requires.
        return call.createReply(QVariant::fromValue(QDBusVariant(*found)));
    }
    if (call.member() == QLatin1String("GetAll") && call.signature() == QLatin1String("s")) {
        return call.createReply(properties(currentStatus_()));
    }
    // Any Set is refused, whatever property it names.
    if (call.member() == QLatin1String("Set") && call.signature() == QLatin1String("ssv")) {
        return call.createErrorReply(QDBusError::PropertyReadOnly,
                                     QStringLiteral("The properties are read-only"));
    }
    return call.createErrorReply(QDBusError::UnknownMethod,
                                 QStringLiteral("No method %1 here").arg(call.member()));
}

}  // namespace plim::linux_desktop
