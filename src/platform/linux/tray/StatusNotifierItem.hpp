#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

#include "platform/linux/tray/DBusMenu.hpp"

namespace plim::linux_desktop {

// One image of an item's icon as the StatusNotifierItem interface carries it: ARGB32 pixels
// in network byte order.
struct StatusNotifierPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;
};

// The item's tooltip: an icon (by name or pixmaps), a title and a longer text.
struct StatusNotifierToolTip {
    QString iconName;
    QList<StatusNotifierPixmap> iconPixmaps;
    QString title;
    QString description;
};

// The status item as a StatusNotifierItem of our own making, exported on the session bus and
// registered with the desktop's StatusNotifierWatcher. Qt chooses between StatusNotifierItem
// and the X11 tray once, when the first tray icon of the process is made, and stays with the
// X11 tray for good when no watcher with a host was on the bus then: on a Wayland desktop
// whose bar started after Plim the icon would never show. This item stands in then.
//
// It offers itself whenever a watcher appears or a host registers with one, as long as
// `needed` says so, and only to a watcher that has a host (as Qt does at start-up): a watcher
// nobody shows must not take the icon from an X11 tray that would. Clicks come only from
// hosts of the session's own user: on a bus that admits others, theirs are refused.
class StatusNotifierItem final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(QList<plim::linux_desktop::StatusNotifierPixmap> IconPixmap READ iconPixmap)
    Q_PROPERTY(plim::linux_desktop::StatusNotifierToolTip ToolTip READ toolTip)
    Q_PROPERTY(QString OverlayIconName READ noIconName)
    Q_PROPERTY(QList<plim::linux_desktop::StatusNotifierPixmap> OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ noIconName)
    Q_PROPERTY(QList<plim::linux_desktop::StatusNotifierPixmap> AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString IconThemePath READ noIconName)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    enum class Click { primary, context, middle };
    using Clicked = std::function<void(Click, int x, int y)>;

    static constexpr const char* objectPath = "/StatusNotifierItem";

    // Whether a watcher with a host is on `bus` now, asked as Qt asks it before choosing how
    // to show a tray icon.
    static bool hostPresent(const QDBusConnection& bus);

    StatusNotifierItem(QDBusConnection bus, QString id, QString title, Clicked clicked,
                       std::function<bool()> needed, std::function<void()> registered);
    ~StatusNotifierItem() override;

    // Offers the item to the watcher now on the bus, if there is one with a host; the
    // `registered` function hears when a watcher has taken it.
    void offer();
    // Whether a watcher has taken the item.
    bool isRegistered() const { return registered_; }

    void setIcon(const QIcon& icon);
    void setToolTip(const QString& toolTip);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return id_; }
    QString title() const { return title_; }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    // The icons are drawn by this program: no theme name, pixmaps only.
    QString iconName() const { return {}; }
    QList<StatusNotifierPixmap> iconPixmap() const { return pixmaps_; }
    // No overlay, no attention state, no theme of our own: hosts ask all the same.
    QString noIconName() const { return {}; }
    QList<StatusNotifierPixmap> noPixmaps() const { return {}; }
    StatusNotifierToolTip toolTip() const;
    // Clicks are the program's to answer; a right click where the host draws the menu itself
    // shows the exported one.
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const;
    // Whether the watcher the item is offered to is GNOME Shell's AppIndicator extension.
    bool hostIsGnomeShell() const;

    // The menu exported beside the item, for hosts that draw it themselves.
    DBusMenu& exportedMenu() { return menu_; }

public Q_SLOTS:
    void Activate(int x, int y);
    void ContextMenu(int x, int y);
    void SecondaryActivate(int x, int y);
    void Scroll(int delta, const QString& orientation);

private Q_SLOTS:
    void hostRegistered() { offer(); }

Q_SIGNALS:
    void NewIcon();
    void NewToolTip();
    void NewTitle();
    void NewStatus(const QString& status);

private:
    void registerWithWatcher();
    // Whether the click was taken (refused when it comes from another user).
    bool click(Click click, int x, int y);

    QDBusConnection bus_;
    QString id_;
    QString title_;
    Clicked clicked_;
    std::function<bool()> needed_;
    std::function<void()> registeredChanged_;
    QDBusServiceWatcher watcherWatch_;
    // Who owns the watcher's and GNOME Shell's names now, and which have been seen to change.
    QHash<QString, QString> owners_;
    QSet<QString> followed_;
    DBusMenu menu_;
    QList<StatusNotifierPixmap> pixmaps_;
    QString toolTip_;
    bool exported_ = false;
    bool registered_ = false;
    // Answers about an earlier watcher are ignored.
    quint64 offers_ = 0;
};

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& toolTip);
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& toolTip);

}  // namespace plim::linux_desktop

Q_DECLARE_METATYPE(plim::linux_desktop::StatusNotifierPixmap)
Q_DECLARE_METATYPE(plim::linux_desktop::StatusNotifierToolTip)
