#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class QWidget;

namespace plim::linux_desktop {

// Tells the user something once, where they will see it: as a desktop notification
// (org.freedesktop.Notifications), or in a small window when no notification server answers.
class DesktopNotice {
public:
    explicit DesktopNotice(QDBusConnection bus);
    ~DesktopNotice();
    DesktopNotice(const DesktopNotice&) = delete;
    DesktopNotice& operator=(const DesktopNotice&) = delete;

    void show(const QString& summary, const QString& body);
    // Takes the notice back once it no longer holds.
    void withdraw();

private:
    void showWindow(const QString& summary, const QString& body);
    void closeNotification(quint32 id);

    QDBusConnection bus_;
    // Replies still on their way are dropped with the notice.
    QObject context_;
    bool withdrawn_ = false;
    std::optional<quint32> notificationId_;
    QPointer<QWidget> window_;
};

}  // namespace plim::linux_desktop
