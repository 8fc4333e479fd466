#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace plim::linux_desktop {

// Hears the notification server's signals for one notice.
class NoticeSignals final : public QObject {
    Q_OBJECT
public:
    std::function<void(quint32 id, const QString& key)> invoked;
    std::function<void(quint32 id)> closed;

public Q_SLOTS:
    void actionInvoked(uint id, const QString& key) {
        if (invoked) invoked(id, key);
    }
    void notificationClosed(uint id, uint reason) {
        (void)reason;
        if (closed) closed(id);
    }
};

// Tells the user something where they will see it: as a desktop notification
// (org.freedesktop.Notifications), or in a small window when no notification server answers.
// Each show replaces the notice's earlier notification rather than adding another.
class DesktopNotice {
public:
    // What the notification offers to do, as a button (and a click on the notification).
    struct Action {
        QString key;
        QString label;
        std::function<void()> invoked;
    };

    explicit DesktopNotice(QDBusConnection bus);
    ~DesktopNotice();
    DesktopNotice(const DesktopNotice&) = delete;
    DesktopNotice& operator=(const DesktopNotice&) = delete;

    void show(const QString& summary, const QString& body);
    // With an action; without a notification server, `instead` runs in place of the window.
    void show(const QString& summary, const QString& body, Action action,
              std::function<void()> instead);
    // Takes the notice back once it no longer holds.
    void withdraw();

private:
    struct Content {
        QString summary;
        QString body;
    };
    void notify();
    void answered(const QDBusPendingCall& reply);
    void showWindow(const QString& summary, const QString& body);
    void closeNotification(quint32 id);

    QDBusConnection bus_;
    // Replies still on their way are dropped with the notice.
    NoticeSignals context_;
    bool withdrawn_ = false;
    Content content_;
    std::optional<Action> action_;
    std::function<void()> instead_;
    // A Notify on its way; a show meanwhile is sent once it is answered, replacing it.
    bool notifying_ = false;
    bool listening_ = false;
    bool showAgain_ = false;
    std::optional<quint32> notificationId_;
    QPointer<QWidget> window_;
};

}  // namespace plim::linux_desktop
