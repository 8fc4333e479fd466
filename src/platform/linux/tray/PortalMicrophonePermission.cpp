#include "platform/linux/tray/PortalMicrophonePermission.hpp"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QObject>
#include <QRandomGenerator>
#include <QVariantMap>
#include <memory>

namespace plim::linux_desktop {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString deviceInterface = QStringLiteral("org.freedesktop.portal.Device");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// One request in flight: it listens for the portal's Response on the request's object path and
// delivers the answer once.
class PortalRequest final : public QObject {
    Q_OBJECT
public:
    PortalRequest(QDBusConnection bus, std::function<void(bool)> answer)
        : bus_(std::move(bus)), answer_(std::move(answer)) {}

    bool listen(const QString& path) {
        if (path == path_) return true;
        if (!path_.isEmpty()) unlisten();
        path_ = path;
        return bus_.connect(portalService, path_, requestInterface, QStringLiteral("Response"),
                            this, SLOT(response(uint, QVariantMap)));
    }

    void deliver(bool granted) {
        if (!answer_) return;
        auto answer = std::move(answer_);
        answer_ = nullptr;
        unlisten();
        deleteLater();
        answer(granted);
    }

public Q_SLOTS:
    // 0: the user allowed it; 1: the user refused or closed the prompt; 2: it ended otherwise.
    void response(uint code, const QVariantMap& /*results*/) { deliver(code == 0); }

private:
    void unlisten() {
        bus_.disconnect(portalService, path_, requestInterface, QStringLiteral("Response"), this,
                        SLOT(response(uint, QVariantMap)));
    }

    QDBusConnection bus_;
    std::function<void(bool)> answer_;
    QString path_;
};

}  // namespace

PortalMicrophonePermission::PortalMicrophonePermission(QDBusConnection bus, QString sandboxMarker)
    : bus_(std::move(bus)), sandboxMarker_(std::move(sandboxMarker)) {}

bool PortalMicrophonePermission::sandboxed() const {
    return QFileInfo::exists(sandboxMarker_);
}

RecordPermission PortalMicrophonePermission::recordPermission() {
    // A sandboxed program cannot read the portal's stored decision; asking is how it learns it,
    // and the portal prompts only when it has no decision yet.
    return sandboxed() ? RecordPermission::undetermined : RecordPermission::granted;
}

void PortalMicrophonePermission::requestRecordPermission(std::function<void(bool)> answer) {
    auto* request = new PortalRequest(bus_, std::move(answer));
    if (!bus_.isConnected()) {
        // No session bus, so no portal either: the sound server alone decides.
        QMetaObject::invokeMethod(
            request, [request] { request->deliver(true); }, Qt::QueuedConnection);
        return;
    }
    // The Response may come right after the call's reply, so listen on the path the portal will
    // use before asking.
    const QString token =
        QStringLiteral("plim%1_%2").arg(++requests_).arg(QRandomGenerator::global()->generate());
    QString sender = bus_.baseService().mid(1);
    sender.replace(u'.', u'_');
    request->listen(
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token));

    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, deviceInterface, "AccessDevice");
    call << quint32(QCoreApplication::applicationPid()) << QStringList{QStringLiteral("microphone")}
         << QVariantMap{{QStringLiteral("handle_token"), token}};
    // The call answers at once with the request's path; the user's decision comes later as the
    // request's Response, however long the prompt stays open.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), request);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, request, [request, watcher] {
        watcher->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            // The portal is missing, or (as its device access does for sandboxed callers)
            // refuses the question. Then nothing here can ask the user, and the sound server
            // applies its own policy when the recording starts; its refusal is reported there.
            request->deliver(true);
            return;
        }
        request->listen(reply.value().path());
    });
}

}  // namespace plim::linux_desktop

#include "PortalMicrophonePermission.moc"
