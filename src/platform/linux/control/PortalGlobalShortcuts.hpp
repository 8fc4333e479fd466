#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <vector>

namespace plim::linux_desktop {

// Global shortcuts in a Wayland session, through the desktop portal's GlobalShortcuts: Plim
// names its shortcuts and suggests keys, and the desktop lets the user confirm or choose them.
class PortalGlobalShortcuts final : public QObject {
    Q_OBJECT
public:
    struct Shortcut {
        QString id;
        QString description;
        // In the XDG shortcuts format ("LOGO+ALT+d"); empty for none.
        QString preferredTrigger;
        std::function<void()> action;
        // When the keys go up again (Deactivated); none for a shortcut that only acts.
        std::function<void()> release;
    };

    enum class Outcome {
        bound,        // the desktop holds the shortcuts; their keys are the user's choice
        unavailable,  // no portal, or one without GlobalShortcuts
        refused,      // the user declined, or the portal ended the conversation
    };

    explicit PortalGlobalShortcuts(QDBusConnection bus);
    ~PortalGlobalShortcuts() override;

    // Opens a session and binds the shortcuts; `done` hears how it went, later, once.
    void bind(std::vector<Shortcut> shortcuts, std::function<void(Outcome)> done);

private Q_SLOTS:
    void activated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                   const QVariantMap& options);
    void deactivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                     const QVariantMap& options);

private:
    void sessionCreated(uint response, const QVariantMap& results);
    void shortcutsBound(uint response, const QVariantMap& results);
    // Calls a portal method whose answer comes as a Response on a request object; `answered`
    // hears it.
    void request(const QString& method, const QList<QVariant>& arguments, QVariantMap options,
                 void (PortalGlobalShortcuts::*answered)(uint, const QVariantMap&));
    void finish(Outcome outcome);

    QDBusConnection bus_;
    std::vector<Shortcut> shortcuts_;
    std::function<void(Outcome)> done_;
    QString sessionPath_;
};

}  // namespace plim::linux_desktop
