#include "platform/linux/control/PortalGlobalShortcuts.hpp"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRandomGenerator>

namespace {

// One entry of the portal's a(sa{sv}): a shortcut's id and its properties.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

}  // namespace

Q_DECLARE_METATYPE(PortalShortcut)

namespace plim::linux_desktop {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

}  // namespace

PortalGlobalShortcuts::PortalGlobalShortcuts(QDBusConnection bus) : bus_(std::move(bus)) {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

PortalGlobalShortcuts::~PortalGlobalShortcuts() {
    if (sessionPath_.isEmpty()) return;
    // The desktop drops the shortcuts with the session.
    bus_.call(QDBusMessage::createMethodCall(portalService, sessionPath_,
                                             QStringLiteral("org.freedesktop.portal.Session"),
                                             QStringLiteral("Close")),
              QDBus::NoBlock);
}

void PortalGlobalShortcuts::bind(std::vector<Shortcut> shortcuts,
                                 std::function<void(Outcome)> done) {
    shortcuts_ = std::move(shortcuts);
    done_ = std::move(done);
    if (!bus_.isConnected()) {
        QMetaObject::invokeMethod(
            this, [this] { finish(Outcome::unavailable); }, Qt::QueuedConnection);
        return;
    }
    const QString sessionToken =
        QStringLiteral("plim_%1").arg(QRandomGenerator::global()->generate());
    request(QStringLiteral("CreateSession"), {},
            {{QStringLiteral("session_handle_token"), sessionToken}},
            SLOT(sessionCreated(uint, QVariantMap)));
}

void PortalGlobalShortcuts::request(const QString& method, const QList<QVariant>& arguments,
                                    QVariantMap options, const char* responseSlot) {
    const QString token =
        QStringLiteral("plim%1_%2").arg(++tokens_).arg(QRandomGenerator::global()->generate());
    options.insert(QStringLiteral("handle_token"), token);
    // The Response may follow the reply at once, so listen on the path the portal will use
    // before asking; a portal that picks another path says so in its reply.
    QString sender = bus_.baseService().mid(1);
    sender.replace(u'.', u'_');
    listenForResponse(
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token),
        responseSlot);

    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface, method);
    QList<QVariant> all = arguments;
    all << options;
    call.setArguments(all);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, responseSlot, mine = tokens_] {
                watcher->deleteLater();
                // A Response that came before the reply may have moved the conversation on already.
                if (mine != tokens_ || !done_) return;
                QDBusPendingReply<QDBusObjectPath> reply = *watcher;
                if (reply.isError()) {
                    finish(Outcome::unavailable);
                    return;
                }
                listenForResponse(reply.value().path(), responseSlot);
            });
}

void PortalGlobalShortcuts::listenForResponse(const QString& path, const char* responseSlot) {
    if (path == requestPath_ && responseSlot == responseSlot_) return;
    if (!requestPath_.isEmpty()) {
        bus_.disconnect(portalService, requestPath_, requestInterface, QStringLiteral("Response"),
                        this, responseSlot_);
    }
    requestPath_ = path;
    responseSlot_ = responseSlot;
    bus_.connect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                 responseSlot);
}

void PortalGlobalShortcuts::sessionCreated(uint response, const QVariantMap& results) {
    // The session's handle is a string in the portal's answer, but some give an object path.
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    sessionPath_ = handle.canConvert<QDBusObjectPath>() && handle.userType() != QMetaType::QString
                       ? qvariant_cast<QDBusObjectPath>(handle).path()
                       : handle.toString();
    if (response != 0 || sessionPath_.isEmpty()) {
        sessionPath_.clear();
        finish(Outcome::refused);
        return;
    }
    bus_.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                 SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    QList<PortalShortcut> list;
    for (const auto& shortcut : shortcuts_) {
        QVariantMap properties{{QStringLiteral("description"), shortcut.description}};
        if (!shortcut.preferredTrigger.isEmpty()) {
            properties.insert(QStringLiteral("preferred_trigger"), shortcut.preferredTrigger);
        }
        list.push_back({shortcut.id, properties});
    }
    request(
        QStringLiteral("BindShortcuts"),
        {QVariant::fromValue(QDBusObjectPath(sessionPath_)), QVariant::fromValue(list), QString()},
        {}, SLOT(shortcutsBound(uint, QVariantMap)));
}

void PortalGlobalShortcuts::shortcutsBound(uint response, const QVariantMap& /*results*/) {
    finish(response == 0 ? Outcome::bound : Outcome::refused);
}

void PortalGlobalShortcuts::activated(const QDBusObjectPath& session, const QString& id,
                                      qulonglong /*timestamp*/, const QVariantMap& /*options*/) {
    if (session.path() != sessionPath_) return;
    for (const auto& shortcut : shortcuts_) {
        if (shortcut.id == id && shortcut.action) shortcut.action();
    }
}

void PortalGlobalShortcuts::finish(Outcome outcome) {
    if (!requestPath_.isEmpty()) {
        bus_.disconnect(portalService, requestPath_, requestInterface, QStringLiteral("Response"),
                        this, responseSlot_);
        requestPath_.clear();
    }
    if (!done_) return;
    auto done = std::move(done_);
    done_ = nullptr;
    done(outcome);
}

}  // namespace plim::linux_desktop
