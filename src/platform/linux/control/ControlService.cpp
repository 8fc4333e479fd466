#include "platform/linux/control/ControlService.hpp"

#include <unistd.h>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTimer>
#include <QVariantMap>

namespace plim::linux_desktop {

ControlService::ControlService(QDBusConnection bus, Perform perform, CurrentPhase currentPhase)
    : bus_(std::move(bus)), perform_(std::move(perform)), currentPhase_(std::move(currentPhase)) {}

ControlService::~ControlService() {
    if (!registered_) return;
    bus_.unregisterObject(QString::fromLatin1(controlObjectPath));
    bus_.unregisterService(QString::fromLatin1(controlServiceName));
}

ControlService::Claim ControlService::claim() {
    if (!bus_.isConnected() || bus_.interface() == nullptr) return Claim::unavailable;
    const QString path = QString::fromLatin1(controlObjectPath);
    if (!bus_.registerObject(path, this,
                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                 QDBusConnection::ExportAllProperties)) {
        return Claim::unavailable;
    }
    // Not queued: a second Plim must learn at once that the first one runs, rather than wait
    // for the name behind it.
    const auto reply = bus_.interface()->registerService(
        QString::fromLatin1(controlServiceName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        registered_ = true;
        return Claim::owned;
    }
    bus_.unregisterObject(path);
    return reply.isValid() ? Claim::taken : Claim::unavailable;
}

QString ControlService::phase() const {
    const std::string_view name = controlName(currentPhase_());
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

void ControlService::phaseChanged(DictationPhase phase) {
    if (!registered_) return;
    const std::string_view view = controlName(phase);
    const QString name = QString::fromLatin1(view.data(), static_cast<qsizetype>(view.size()));
    Q_EMIT PhaseChanged(name);
    auto changed = QDBusMessage::createSignal(QString::fromLatin1(controlObjectPath),
                                              QStringLiteral("org.freedesktop.DBus.Properties"),
                                              QStringLiteral("PropertiesChanged"));
    changed << QString::fromLatin1(controlInterfaceName)
            << QVariantMap{{QStringLiteral("Phase"), name}} << QStringList{};
    bus_.send(changed);
}

bool ControlService::callerIsOwnUser() {
    if (!calledFromDBus()) return true;
    // A session bus admits only its user; a bus set up to admit others must not let them
    // start a recording of this user's microphone.
    const auto uid = connection().interface()->serviceUid(message().service());
    if (uid.isValid() && uid.value() == ::getuid()) return true;
    sendErrorReply(QDBusError::AccessDenied,
                   QStringLiteral("Plim takes commands only from its own user."));
    return false;
}

void ControlService::run(ControlCommand command) {
    if (!callerIsOwnUser()) return;
    // After the reply: a quit must not end the process before the caller hears back.
    QTimer::singleShot(0, this, [this, command] { perform_(command); });
}

void ControlService::Toggle() {
    run(ControlCommand::toggle);
}
void ControlService::Start() {
    run(ControlCommand::start);
}
void ControlService::Stop() {
    run(ControlCommand::stop);
}
void ControlService::Cancel() {
    run(ControlCommand::cancel);
}

void ControlService::Retry() {
    run(ControlCommand::retry);
}
void ControlService::OpenSettings() {
    run(ControlCommand::openSettings);
}
void ControlService::Quit() {
    run(ControlCommand::quit);
}

}  // namespace plim::linux_desktop
