#include "platform/linux/control/ControlClient.hpp"

#include <QDBusMessage>
#include <QDBusVariant>

#include "platform/linux/control/ControlService.hpp"

namespace plim::linux_desktop {

namespace {

constexpr int replyTimeoutMs = 10000;

}  // namespace

ControlClient::ControlClient(QDBusConnection bus) : bus_(std::move(bus)) {}

ControlClient::Answer ControlClient::call(const QString& method) const {
    return send(QDBusMessage::createMethodCall(QString::fromLatin1(controlServiceName),
                                               QString::fromLatin1(controlObjectPath),
                                               QString::fromLatin1(controlInterfaceName), method));
}

ControlClient::Answer ControlClient::phase() const {
    auto message = QDBusMessage::createMethodCall(
        QString::fromLatin1(controlServiceName), QString::fromLatin1(controlObjectPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message << QString::fromLatin1(controlInterfaceName) << QStringLiteral("Phase");
    return send(message);
}

ControlClient::Answer ControlClient::send(const QDBusMessage& message) const {
    if (!bus_.isConnected()) return {Answer::Kind::notRunning, {}};
    QDBusMessage call = message;
    // Only a Plim that runs answers; the bus must not start one to receive a command.
    call.setAutoStartService(false);
    // Events keep flowing while waiting, so a service in the calling thread can answer.
    const QDBusMessage reply = bus_.call(call, QDBus::BlockWithGui, replyTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
            reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
            return {Answer::Kind::notRunning, {}};
        }
        return {Answer::Kind::failed, reply.errorMessage()};
    }
    QString text;
    if (!reply.arguments().isEmpty()) {
        text = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toString();
    }
    return {Answer::Kind::done, text};
}

}  // namespace plim::linux_desktop
