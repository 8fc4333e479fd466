#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace plim::linux_desktop {

// The desktop portal's service and object.
inline const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// The portal's answer to a request: 0 when the user allowed it, 1 when the user refused or
// closed the prompt, 2 when it ended otherwise; and what came with it.
struct PortalResponse {
    uint code = 2;
    QVariantMap results;
};

// Calls a portal method whose answer comes later as the Response of a request object, and
// hands that answer to `done` once, on the main thread; nothing (std::nullopt) when there is
// no bus or the portal refused the call itself (missing, or without that interface). The
// Response may follow the call's reply at once, so the path the portal will use is listened
// on before asking; a portal that picks another path says so in its reply. The request ends
// itself after answering, or with `context`.
class PortalRequest final : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(std::optional<PortalResponse>)>;

    static void send(QDBusConnection bus, const QString& interface, const QString& method,
                     QList<QVariant> arguments, QVariantMap options, QObject* context, Done done);

private Q_SLOTS:
    void response(uint code, const QVariantMap& results);

private:
    PortalRequest(QDBusConnection bus, QObject* context, Done done);
    void listen(const QString& path);
    void deliver(std::optional<PortalResponse> answer);

    QDBusConnection bus_;
    Done done_;
    QString path_;
};

}  // namespace plim::linux_desktop
