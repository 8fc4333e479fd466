/*
 * Sends a portal call and waits for its Response signal on a request object, handing the answer to
 * a single callback. send() creates the request and subscribes to the predicted request path
 * before the call goes out, then re-subscribes through listen() if the reply names another path.
 * deliver() is the only exit: it clears done_, unsubscribes, schedules deletion and then calls the
 * callback.
 */
#include "platform/linux/common/PortalRequest.hpp"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRandomGenerator>

namespace plim::linux_desktop {

namespace {

const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

}  // namespace

PortalRequest::PortalRequest(QDBusConnection bus, QObject* context, Done done)
    : QObject(context), bus_(std::move(bus)), done_(std::move(done)) {}

void PortalRequest::send(QDBusConnection bus, const QString& interface, const QString& method,
                         QList<QVariant> arguments, QVariantMap options, QObject* context,
                         Done done) {
    auto* request = new PortalRequest(bus, context, std::move(done));
    // Even without a bus the answer is deferred to the event loop, so done never runs inside
    // send().
    if (!bus.isConnected()) {
        QMetaObject::invokeMethod(
            request, [request] { request->deliver(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    // A running count and a random number make each handle_token distinct.
    static quint64 requests = 0;
    const QString token =
        QStringLiteral("plim%1_%2").arg(++requests).arg(QRandomGenerator::global()->generate());
    options.insert(QStringLiteral("handle_token"), token);
    // The predicted path uses the unique bus name without its leading colon and with dots as
    // underscores: ":1.42" becomes "1_42".
    QString sender = bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    request->listen(
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token));

    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, interface, method);
    arguments << options;
    call.setArguments(arguments);
    // The call answers at once with the request's path; the user's decision comes later as
    // the request's Response, however long the prompt stays open.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), request);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, request, [request, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            request->deliver(std::nullopt);
            return;
        }
        request->listen(reply.value().path());
    });
}

void PortalRequest::listen(const QString& path) {
    // A path already listened on, or a request already answered, needs no new subscription.
    if (path == path_ || !done_) return;
    if (!path_.isEmpty()) {
        bus_.disconnect(portalService, path_, requestInterface, QStringLiteral("Response"), this,
                        SLOT(response(uint, QVariantMap)));
    }
    path_ = path;
    bus_.connect(portalService, path_, requestInterface, QStringLiteral("Response"), this,
                 SLOT(response(uint, QVariantMap)));
}

void PortalRequest::response(uint code, const QVariantMap& results) {
    deliver(PortalResponse{code, results});
}

void PortalRequest::deliver(std::optional<PortalResponse> answer) {
    if (!done_) return;
    // done_ is taken and cleared first, so any later Response or reply stops at the first line.
    auto done = std::move(done_);
    done_ = nullptr;
    bus_.disconnect(portalService, path_, requestInterface, QStringLiteral("Response"), this,
                    SLOT(response(uint, QVariantMap)));
    deleteLater();
    done(std::move(answer));
}

}  // namespace plim::linux_desktop
