/*
 * ControlClient asks the running Plim for one thing and waits for the answer. It sends either a
 * method call or a Properties.Get of Phase, and turns the reply into an Answer: notRunning when
 * there is no bus or no owner of the name, failed with the bus's error text, or done with the
 * reply's first value as text. StatusStream follows the status over time. It subscribes to
 * PropertiesChanged and to the name's unregistration, then sends an asynchronous GetAll. Once that
 * answers, it merges each later change into the map and passes on a JSON line whenever that line
 * differs from the last one shown.
 */
#include "platform/linux/control/ControlClient.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonDocument>

#include "platform/linux/control/ControlService.hpp"

namespace plim::linux_desktop {

namespace {

// Used for every reply, blocking or asynchronous; a reply that never comes arrives as an error
// that isNotRunning does not match, so it is reported as failed.
constexpr int replyTimeoutMs = 10000;

const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// Only these two error names count as no Plim running; every other error becomes failed, carrying
// the bus's own message.
bool isNotRunning(const QString& errorName) {
    return errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

// The first argument is always the control interface's name; Get appends the property's name,
// while GetAll needs nothing more.
QDBusMessage propertiesCall(const QString& method) {
    auto call = QDBusMessage::createMethodCall(QString::fromLatin1(controlServiceName),
                                               QString::fromLatin1(controlObjectPath),
                                               propertiesInterface, method);
    call << QString::fromLatin1(controlInterfaceName);
    // Only a Plim that runs answers; the bus must not start one to receive a command.
    call.setAutoStartService(false);
    return call;
}

// Escapes and quotes a string for JSON by writing a one-element array and dropping its brackets:
// say "hi" becomes ["say \"hi\""], and mid(1, size - 2) leaves "say \"hi\"".
QString jsonString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

}  // namespace

ControlClient::ControlClient(QDBusConnection bus) : bus_(std::move(bus)) {}

// Methods take no arguments; a method's reply carries none, so its Answer is done with empty text.
ControlClient::Answer ControlClient::call(const QString& method) const {
    return send(QDBusMessage::createMethodCall(QString::fromLatin1(controlServiceName),
                                               QString::fromLatin1(controlObjectPath),
                                               QString::fromLatin1(controlInterfaceName), method));
}

// The reply holds one variant with the Phase string, which send unwraps into Answer::text.
ControlClient::Answer ControlClient::phase() const {
    auto message = propertiesCall(QStringLiteral("Get"));
    message << QStringLiteral("Phase");
    return send(message);
}

ControlClient::Answer ControlClient::send(const QDBusMessage& message) const {
    // A missing bus counts as no Plim, not as a failure.
    if (!bus_.isConnected()) return {Answer::Kind::notRunning, {}};
    QDBusMessage call = message;
    // call() does not build its message through propertiesCall, so autostart is turned off here
    // for every message, whatever its origin.
    call.setAutoStartService(false);
    // Events keep flowing while waiting, so a service in the calling thread can answer.
    const QDBusMessage reply = bus_.call(call, QDBus::BlockWithGui, replyTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (isNotRunning(reply.errorName())) return {Answer::Kind::notRunning, {}};
        return {Answer::Kind::failed, reply.errorMessage()};
    }
    QString text;
    // An empty reply gives done with empty text.
    if (!reply.arguments().isEmpty()) {
        text = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toString();
    }
    return {Answer::Kind::done, text};
}

StatusStream::StatusStream(QDBusConnection bus, Line line, Ended ended)
    : bus_(std::move(bus)), line_(std::move(line)), ended_(std::move(ended)) {}

void StatusStream::start() {
    using Kind = ControlClient::Answer::Kind;
    // Ends at once, without any line, when there is no bus.
    if (!bus_.isConnected()) return ended_({Kind::notRunning, {}});
    const QString service = QString::fromLatin1(controlServiceName);
    // Both before the first question, so no change and no end falls between them.
    bus_.connect(service, QString::fromLatin1(controlObjectPath), propertiesInterface,
                 QStringLiteral("PropertiesChanged"), this, SLOT(propertiesChanged(QDBusMessage)));
    // Losing the name, that is the followed Plim quitting, ends the stream as done.
    watcher_.setConnection(bus_);
    watcher_.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    watcher_.addWatchedService(service);
    connect(&watcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        ended_({Kind::done, {}});
    });
    // Asynchronous so the caller's event loop keeps running; the watcher's parent is the stream,
    // so it goes away with it.
    auto* pending = new QDBusPendingCallWatcher(
        bus_.asyncCall(propertiesCall(QStringLiteral("GetAll")), replyTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                // deleteLater, because this watcher is the sender of the signal being handled.
                call->deleteLater();
                const QDBusMessage reply = call->reply();
                if (reply.type() != QDBusMessage::ReplyMessage) {
                    // On an error no line is ever shown; the stream ends with notRunning or
                    // failed.
                    return ended_(isNotRunning(reply.errorName())
                                      ? ControlClient::Answer{Kind::notRunning, {}}
                                      : ControlClient::Answer{Kind::failed, reply.errorMessage()});
                }
                properties_ = qdbus_cast<QVariantMap>(reply.arguments().value(0));
                // From here on propertiesChanged merges changes; the first line goes out at once.
                answered_ = true;
                show();
            });
}

void StatusStream::propertiesChanged(const QDBusMessage& message) {
    // Arguments are the interface, the changed map and the invalidated list; signals for other
    // interfaces on the same path are skipped, and the invalidated list is not read.
    if (!answered_ ||
        message.arguments().value(0).toString() != QLatin1String(controlInterfaceName))
        return;
    const auto changed = qdbus_cast<QVariantMap>(message.arguments().value(1));
    // Keys absent from the change keep their old values: a change of Phase alone leaves ToolTip
    // and HasKeptRecording as they were.
    for (auto it = changed.begin(); it != changed.end(); ++it) properties_[it.key()] = it.value();
    show();
}

void StatusStream::show() {
    const QString line = jsonLine(properties_);
    // A change that leaves all three fields as they were, such as one to another property, prints
    // nothing.
    if (line == shown_) return;
    shown_ = line;
    line_(line);
}

QString StatusStream::jsonLine(const QVariantMap& properties) {
    // Missing properties become "" and false, so an empty map gives {"phase": "", "tooltip": "",
    // "kept": false}; the three-argument arg fills all placeholders in one pass, so a % in the
    // tooltip is not substituted again.
    return QStringLiteral("{\"phase\": %1, \"tooltip\": %2, \"kept\": %3}")
        .arg(jsonString(properties.value(QStringLiteral("Phase")).toString()),
             jsonString(properties.value(QStringLiteral("ToolTip")).toString()),
             properties.value(QStringLiteral("HasKeptRecording")).toBool()
                 ? QStringLiteral("true")
                 : QStringLiteral("false"));
}

}  // namespace plim::linux_desktop
