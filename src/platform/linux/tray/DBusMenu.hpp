#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "platform/StatusItem.hpp"

namespace plim::linux_desktop {

// One entry of a menu's layout: its id, its properties and its children (each in a variant).
struct DBusMenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

// The properties of one entry, as `GetGroupProperties` and `ItemsPropertiesUpdated` carry them.
struct DBusMenuItemProperties {
    int id = 0;
    QVariantMap properties;
};

// The names of properties an entry lost, as `ItemsPropertiesUpdated` carries them.
struct DBusMenuItemRemovedProperties {
    int id = 0;
    QStringList names;
};

// One event of `EventGroup`.
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};

// The status item's menu exported as a D-Bus menu (com.canonical.dbusmenu, version 3), for
// trays that draw the menu themselves from it instead of asking the item to open its own:
// GNOME Shell's AppIndicator extension never asks, and Plasma stops asking once an item names
// its menu. The entries are built anew from the source whenever a host asks before opening the
// menu, or the state may have changed (hosts are then told of a new layout if it differs);
// a click runs the action of the entry as it is now. Only the session's own user is answered.
class DBusMenu final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    static constexpr const char* objectPath = "/MenuBar";

    explicit DBusMenu(QDBusConnection bus);
    ~DBusMenu() override;

    // Exports the menu on the bus; whether it is there.
    bool publish();
    bool isPublished() const { return published_; }

    void setSource(std::function<std::vector<MenuItem>()> currentItems);
    // Builds the entries again and announces a new layout when they differ.
    void refresh();

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }
    uint revision() const { return revision_; }

public Q_SLOTS:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   plim::linux_desktop::DBusMenuLayoutItem& layout);
    QList<plim::linux_desktop::DBusMenuItemProperties> GetGroupProperties(
        const QList<int>& ids, const QStringList& propertyNames);
    QDBusVariant GetProperty(int id, const QString& name);
    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    QList<int> EventGroup(const QList<plim::linux_desktop::DBusMenuEvent>& events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

Q_SIGNALS:
    void ItemsPropertiesUpdated(
        const QList<plim::linux_desktop::DBusMenuItemProperties>& updatedProps,
        const QList<plim::linux_desktop::DBusMenuItemRemovedProperties>& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    // Whether the caller may be answered; another user's call is refused here.
    bool callerAdmitted();
    // Builds the entries anew; whether they differ from those the hosts were shown.
    static void registerTypes();
    bool rebuild();
    QVariantMap propertiesOf(int id, const QStringList& names) const;
    bool knows(int id) const { return id == 0 || find(id) != nullptr; }
    const MenuItem* find(int id) const;
    // Runs, once the call is answered, the action of the entry a host clicked.
    void clicked(int id);

    QDBusConnection bus_;
    bool published_ = false;
    std::function<std::vector<MenuItem>()> source_;
    // The entries with their ids; 0 is the menu itself.
    std::vector<std::pair<int, MenuItem>> entries_;
    // An entry keeps its id for as long as it keeps its title, so that a click on an entry of
    // an earlier layout never lands on another one.
    std::map<std::string, int> ids_;
    int lastId_ = 0;
    uint revision_ = 1;
};

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutItem& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemRemovedProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemRemovedProperties& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event);

}  // namespace plim::linux_desktop

Q_DECLARE_METATYPE(plim::linux_desktop::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(plim::linux_desktop::DBusMenuItemProperties)
Q_DECLARE_METATYPE(plim::linux_desktop::DBusMenuItemRemovedProperties)
Q_DECLARE_METATYPE(plim::linux_desktop::DBusMenuEvent)
