/*
 * Binds shortcuts through the desktop portal's GlobalShortcuts interface in two requests,
 * CreateSession and then BindShortcuts. Each request is sent through PortalRequest, and its
 * response calls the next member function. done_ holds the outcome callback, and finish calls it
 * at most once, after which late responses are dropped. Once the session exists, the Activated and
 * Deactivated signals reach each shortcut's action or release by session path and id. The
 * destructor closes the session.
 */
#include "platform/linux/control/PortalGlobalShortcuts.hpp"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRandomGenerator>

#include "platform/linux/common/PortalRequest.hpp"

namespace {

// One entry of the portal's a(sa{sv}): a shortcut's id and its properties.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

// Written as a structure, so a list of these marshals as the portal's a(sa{sv}).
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

// Declared at global scope because the type lives outside the namespace; needed for
// QVariant::fromValue and qDBusRegisterMetaType.
Q_DECLARE_METATYPE(PortalShortcut)

namespace plim::linux_desktop {

namespace {

const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

}  // namespace

PortalGlobalShortcuts::PortalGlobalShortcuts(QDBusConnection bus) : bus_(std::move(bus)) {
    // Both the element and the list are registered here, before sessionCreated marshals any list.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

PortalGlobalShortcuts::~PortalGlobalShortcuts() {
    // With no session, from before creation or after a refusal cleared it, there is nothing to
    // close; NoBlock keeps destruction from waiting on the portal.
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
        // Queued, so done is never called from inside bind, the same as on the asynchronous paths.
        QMetaObject::invokeMethod(
            this, [this] { finish(Outcome::unavailable); }, Qt::QueuedConnection);
        return;
    }
    // The random number makes the token differ on each bind.
    const QString sessionToken =
        QStringLiteral("plim_%1").arg(QRandomGenerator::global()->generate());
    request(QStringLiteral("CreateSession"), {},
            {{QStringLiteral("session_handle_token"), sessionToken}},
            &PortalGlobalShortcuts::sessionCreated);
}

void PortalGlobalShortcuts::request(const QString& method, const QList<QVariant>& arguments,
                                    QVariantMap options,
                                    void (PortalGlobalShortcuts::*answered)(uint,
                                                                            const QVariantMap&)) {
    PortalRequest::send(bus_, shortcutsInterface, method, arguments, std::move(options), this,
                        [this, answered](std::optional<PortalResponse> response) {
                            // Once finish has run, done_ is empty and any late response is
                            // ignored.
                            if (!done_) return;
                            // An empty response is reported as unavailable.
                            if (!response) {
                                finish(Outcome::unavailable);
                                return;
                            }
                            (this->*answered)(response->code, response->results);
                        });
}

void PortalGlobalShortcuts::sessionCreated(uint response, const QVariantMap& results) {
    // The session's handle is a string in the portal's answer, but some give an object path.
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    // Takes an object path's text unless the value is a plain string, which is used as it is.
    sessionPath_ = handle.canConvert<QDBusObjectPath>() && handle.userType() != QMetaType::QString
                       ? qvariant_cast<QDBusObjectPath>(handle).path()
                       : handle.toString();
    // Any nonzero code, or no handle, is a refusal; clearing the path keeps the destructor from
    // closing a session that does not exist.
    if (response != 0 || sessionPath_.isEmpty()) {
        sessionPath_.clear();
        finish(Outcome::refused);
        return;
    }
    // Connected before BindShortcuts is sent, so the slots are ready once binding completes.
    bus_.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                 SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    bus_.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Deactivated"), this,
                 SLOT(deactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    QList<PortalShortcut> list;
    for (const auto& shortcut : shortcuts_) {
        QVariantMap properties{{QStringLiteral("description"), shortcut.description}};
        // An empty trigger sends only the description.
        if (!shortcut.preferredTrigger.isEmpty()) {
            properties.insert(QStringLiteral("preferred_trigger"), shortcut.preferredTrigger);
        }
        list.push_back({shortcut.id, properties});
    }
    request(
        QStringLiteral("BindShortcuts"),
        {QVariant::fromValue(QDBusObjectPath(sessionPath_)), QVariant::fromValue(list), QString()},
        {}, &PortalGlobalShortcuts::shortcutsBound);
}

void PortalGlobalShortcuts::shortcutsBound(uint response, const QVariantMap& /*results*/) {
    // Only the response code decides; the results are not read.
    finish(response == 0 ? Outcome::bound : Outcome::refused);
}

void PortalGlobalShortcuts::activated(const QDBusObjectPath& session, const QString& id,
                                      qulonglong /*timestamp*/, const QVariantMap& /*options*/) {
    // Signals for other sessions on the same portal path are ignored.
    if (session.path() != sessionPath_) return;
    for (const auto& shortcut : shortcuts_) {
        // Every entry with that id runs its action; an entry without one is skipped.
        if (shortcut.id == id && shortcut.action) shortcut.action();
    }
}

void PortalGlobalShortcuts::deactivated(const QDBusObjectPath& session, const QString& id,
                                        qulonglong /*timestamp*/, const QVariantMap& /*options*/) {
    if (session.path() != sessionPath_) return;
    for (const auto& shortcut : shortcuts_) {
        // Only push-to-talk carries a release, so other ids do nothing here.
        if (shortcut.id == id && shortcut.release) shortcut.release();
    }
}

void PortalGlobalShortcuts::finish(Outcome outcome) {
    if (!done_) return;
    // Moved out and cleared before the call, so a nested finish or a late response sees done_
    // empty and cannot report a second time.
    auto done = std::move(done_);
    done_ = nullptr;
    done(outcome);
}

}  // namespace plim::linux_desktop
