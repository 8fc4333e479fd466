/*
 * Exports the tray menu over D-Bus as one flat level of entries under the root id 0, built from
 * the source_ callback. rebuild() gives each entry a lasting id and compares the result with the
 * entries last shown. It announces a change with ItemsPropertiesUpdated when the ids are
 * unchanged, or LayoutUpdated with a raised revision when they differ. Every host call first
 * passes callerAdmitted(), and most rebuild before answering. Clicks are queued so they run after
 * the reply. Nothing is built or announced until publish() succeeds. The stream operators give
 * QtDBus the wire form of the four structs.
 */
#include "platform/linux/tray/DBusMenu.hpp"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QMetaObject>
#include <algorithm>
#include <string>

#include "platform/linux/common/DBusCaller.hpp"

namespace plim::linux_desktop {

namespace {

// Error name sent back for an unknown entry id or a property an entry does not have.
const QString unknownEntry = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");

// Compares only what a host draws. The action is left out, so a change of action alone is nothing
// to announce.
bool sameLook(const MenuItem& a, const MenuItem& b) {
    return a.kind == b.kind && a.title == b.title && a.enabled == b.enabled &&
           a.keyEquivalent == b.keyEquivalent;
}

// Worked example: the title "Save_as" with key "q" gives label "Save__as" and shortcut
// [["Control","Q"]]. A separator carries only its type.
QVariantMap allPropertiesOf(const MenuItem& item) {
    if (item.kind == MenuItem::Kind::separator) {
        return {{QStringLiteral("type"), QStringLiteral("separator")}};
    }
    // A lone underscore marks a mnemonic in a D-Bus menu's label; doubled, it shows as itself.
    QString label = QString::fromStdString(item.title);
    label.replace(QLatin1Char('_'), QStringLiteral("__"));
    QVariantMap properties{{QStringLiteral("label"), label},
                           {QStringLiteral("enabled"), item.enabled},
                           {QStringLiteral("visible"), true}};
    if (!item.keyEquivalent.empty()) {
        // Shown beside the entry with the desktop's usual modifier, as Plim's own menu shows it.
        const QList<QStringList> shortcut{
            {QStringLiteral("Control"), QString::fromStdString(item.keyEquivalent).toUpper()}};
        properties.insert(QStringLiteral("shortcut"), QVariant::fromValue(shortcut));
    }
    return properties;
}

// An empty list of names keeps every property. Names the entry lacks are skipped, so asking a
// separator for "label" gives an empty map.
QVariantMap only(const QVariantMap& properties, const QStringList& names) {
    if (names.isEmpty()) return properties;
    QVariantMap chosen;
    for (const QString& name : names) {
        if (properties.contains(name)) chosen.insert(name, properties.value(name));
    }
    return chosen;
}

}  // namespace

// Each child is wrapped in its own variant, so the layout nests to any depth in the one structure
// type.
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayoutItem& child : item.children) {
        argument << QDBusVariant(QVariant::fromValue(child));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

// Each child variant arrives holding a raw QDBusArgument, which is read recursively into an entry
// of its own.
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutItem& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    item.children.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        DBusMenuLayoutItem entry;
        qvariant_cast<QDBusArgument>(child.variant()) >> entry;
        item.children.push_back(std::move(entry));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemRemovedProperties& item) {
    argument.beginStructure();
    argument << item.id << item.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument,
                                DBusMenuItemRemovedProperties& item) {
    argument.beginStructure();
    argument >> item.id >> item.names;
    argument.endStructure();
    return argument;
}

// The field order id, eventId, data, timestamp must match the writer and the reader alike.
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event) {
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event) {
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

DBusMenu::DBusMenu(QDBusConnection bus) : bus_(std::move(bus)) {}

DBusMenu::~DBusMenu() {
    // Only an object that was registered is unregistered.
    if (published_) bus_.unregisterObject(QString::fromLatin1(objectPath));
}

bool DBusMenu::publish() {
    // Once published, or while the bus is down, this returns at once. An unconnected bus never
    // registers the types.
    if (published_ || !bus_.isConnected()) return published_;
    // Nothing of the menu is made before a host may draw it: where no host is, as under an
    // X11 tray, it costs nothing.
    registerTypes();
    published_ =
        bus_.registerObject(QString::fromLatin1(objectPath), this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties);
    // The first build happens here, after export. With any entries it raises the revision from 1
    // and emits LayoutUpdated.
    if (published_) rebuild();
    return published_;
}

// Registered before the object is exported: its description names these types.
void DBusMenu::registerTypes() {
    qDBusRegisterMetaType<DBusMenuLayoutItem>();
    qDBusRegisterMetaType<DBusMenuItemProperties>();
    qDBusRegisterMetaType<QList<DBusMenuItemProperties>>();
    qDBusRegisterMetaType<DBusMenuItemRemovedProperties>();
    qDBusRegisterMetaType<QList<DBusMenuItemRemovedProperties>>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<QList<DBusMenuEvent>>();
    qDBusRegisterMetaType<QList<QStringList>>();
}

// Before publish() the source is only stored, because refresh() does nothing until the menu is
// exported.
void DBusMenu::setSource(std::function<std::vector<MenuItem>()> currentItems) {
    source_ = std::move(currentItems);
    refresh();
}

// Worked example: [Start, separator, Quit] is keyed "+Start", "-1", "+Quit" and first gets ids 1,
// 2, 3. Disabling Start keeps the ids and sends ItemsPropertiesUpdated for id 1 alone. Renaming it
// to Stop gives "+Stop" the new id 4 and sends LayoutUpdated.
bool DBusMenu::rebuild() {
    std::vector<std::pair<int, MenuItem>> fresh;
    // Ids of entries that went are not given again.
    std::map<std::string, int> ids;
    // The vector returned by source_() lives for the whole loop, so its items can be moved out of
    // it.
    for (MenuItem& item : source_ ? source_() : std::vector<MenuItem>{}) {
        // Separators are told apart by their place.
        const std::string key = item.kind == MenuItem::Kind::separator
                                    ? "-" + std::to_string(fresh.size())
                                    : "+" + item.title;
        const auto known = ids_.find(key);
        // lastId_ only grows, so an id that was dropped is never handed to a different title.
        const int id = known != ids_.end() ? known->second : ++lastId_;
        ids.emplace(key, id);
        fresh.emplace_back(id, std::move(item));
    }
    ids_ = std::move(ids);
    const auto sameId = [](const auto& a, const auto& b) { return a.first == b.first; };
    const auto same = [](const auto& a, const auto& b) {
        return a.first == b.first && sameLook(a.second, b.second);
    };
    // True when both lists hold the same ids in the same order and the same number of them.
    const bool sameLayout =
        std::equal(fresh.begin(), fresh.end(), entries_.begin(), entries_.end(), sameId);
    const bool changed =
        !std::equal(fresh.begin(), fresh.end(), entries_.begin(), entries_.end(), same);
    QList<DBusMenuItemProperties> updated;
    QList<DBusMenuItemRemovedProperties> removed;
    // Per-entry updates are worked out only when the layout is unchanged. Otherwise hosts fetch
    // the whole layout again.
    if (changed && sameLayout) {
        for (size_t i = 0; i < fresh.size(); ++i) {
            const auto& [id, item] = fresh[i];
            if (sameLook(item, entries_[i].second)) continue;
            updated.push_back({id, allPropertiesOf(item)});
            // allPropertiesOf() leaves out "shortcut" when there is no key, so an entry that lost
            // its key must name it as removed. Every other property is always sent.
            if (item.keyEquivalent.empty() && !entries_[i].second.keyEquivalent.empty()) {
                removed.push_back({id, {QStringLiteral("shortcut")}});
            }
        }
    }
    // Even unchanged, the entries now carry actions bound to the state of now.
    entries_ = std::move(fresh);
    if (!changed) return false;
    // The revision also rises while unpublished, so the first layout a host fetches already
    // carries the latest number.
    ++revision_;
    if (published_) {
        if (sameLayout) {
            Q_EMIT ItemsPropertiesUpdated(updated, removed);
        } else {
            Q_EMIT LayoutUpdated(revision_, 0);
        }
    }
    return true;
}

// A linear search of the current entries. It gives null for 0 and for any id no longer present.
const MenuItem* DBusMenu::find(int id) const {
    for (const auto& [entryId, item] : entries_) {
        if (entryId == id) return &item;
    }
    return nullptr;
}

void DBusMenu::refresh() {
    if (published_) rebuild();
}

bool DBusMenu::callerAdmitted() {
    // Calls made from inside the process, not over D-Bus, always pass. setDelayedReply(true) keeps
    // Qt from sending the slot's own return value, so the refusal is the only reply the caller
    // gets.
    if (!calledFromDBus() || callerIsOwnUser(connection(), message())) return true;
    setDelayedReply(true);
    connection().send(ownUserOnlyRefusal(message()));
    return false;
}

QVariantMap DBusMenu::propertiesOf(int id, const QStringList& names) const {
    // The root has only children-display. Any other id must be known, which every caller checks
    // with knows() first.
    if (id == 0) {
        return only({{QStringLiteral("children-display"), QStringLiteral("submenu")}}, names);
    }
    return only(allPropertiesOf(*find(id)), names);
}

uint DBusMenu::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                         DBusMenuLayoutItem& layout) {
    if (!callerAdmitted()) return 0;
    // A host that fetches the layout is about to show it: it gets the entries of now.
    rebuild();
    if (!knows(parentId)) {
        sendErrorReply(unknownEntry, QStringLiteral("No menu entry %1.").arg(parentId));
        return 0;
    }
    layout = {parentId, propertiesOf(parentId, propertyNames), {}};
    // Only the root has children. Any nonzero depth, -1 included, lists them, and each child is
    // sent without children of its own.
    if (parentId == 0 && recursionDepth != 0) {
        for (const auto& [id, item] : entries_) {
            layout.children.push_back({id, only(allPropertiesOf(item), propertyNames), {}});
        }
    }
    return revision_;
}

QList<DBusMenuItemProperties> DBusMenu::GetGroupProperties(const QList<int>& ids,
                                                           const QStringList& propertyNames) {
    QList<DBusMenuItemProperties> answer;
    if (!callerAdmitted()) return answer;
    for (const int id : ids) {
        // Unknown ids are left out of the answer without an error.
        if (knows(id)) answer.push_back({id, propertiesOf(id, propertyNames)});
    }
    return answer;
}

QDBusVariant DBusMenu::GetProperty(int id, const QString& name) {
    if (!callerAdmitted()) return {};
    // A missing entry and a property the entry lacks, such as "shortcut" on an entry without a
    // key, draw the same error.
    const QVariantMap properties = knows(id) ? propertiesOf(id, {name}) : QVariantMap{};
    if (!properties.contains(name)) {
        sendErrorReply(unknownEntry,
                       QStringLiteral("No property %1 of menu entry %2.").arg(name).arg(id));
        return {};
    }
    return QDBusVariant(properties.value(name));
}

void DBusMenu::Event(int id, const QString& eventId, const QDBusVariant&, uint) {
    if (!callerAdmitted()) return;
    if (!knows(id)) {
        sendErrorReply(unknownEntry, QStringLiteral("No menu entry %1.").arg(id));
        return;
    }
    // Only "clicked" acts. Other events for a known entry, and the data and timestamp, are
    // accepted and ignored.
    if (eventId == QLatin1String("clicked")) clicked(id);
}

QList<int> DBusMenu::EventGroup(const QList<DBusMenuEvent>& events) {
    QList<int> idErrors;
    if (!callerAdmitted()) return idErrors;
    for (const DBusMenuEvent& event : events) {
        if (!knows(event.id)) {
            idErrors.push_back(event.id);
        } else if (event.eventId == QLatin1String("clicked")) {
            clicked(event.id);
        }
    }
    // Only a group whose ids are all unknown draws an error. Example: three events with one
    // unknown id return that id with no error reply.
    if (!events.isEmpty() && idErrors.size() == events.size()) {
        sendErrorReply(unknownEntry, QStringLiteral("No such menu entries."));
    }
    return idErrors;
}

bool DBusMenu::AboutToShow(int id) {
    if (!callerAdmitted()) return false;
    if (!knows(id)) {
        sendErrorReply(unknownEntry, QStringLiteral("No menu entry %1.").arg(id));
        return false;
    }
    // Returns whether the entries changed, telling the host to fetch them again. rebuild() has
    // already sent the matching signal.
    return rebuild();
}

QList<int> DBusMenu::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    QList<int> updatesNeeded;
    if (!callerAdmitted()) return updatesNeeded;
    // One rebuild serves the whole group. If anything changed, every known id asked about is
    // reported as needing an update.
    const bool changed = rebuild();
    for (const int id : ids) {
        if (!knows(id)) {
            idErrors.push_back(id);
        } else if (changed) {
            updatesNeeded.push_back(id);
        }
    }
    return updatesNeeded;
}

void DBusMenu::clicked(int id) {
    // The host waits for the answer; the action may open a window or end the program.
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            // The entry is looked up again after a fresh build, so its enabled flag and action are
            // those of the current state, not of when the host drew it.
            rebuild();
            const MenuItem* now = find(id);
            // An entry that has gone or been disabled since the host showed it does nothing.
            if (now == nullptr || !now->enabled || !now->action) return;
            // Kept apart: the action may have the entries built again.
            const auto run = now->action;
            run();
        },
        Qt::QueuedConnection);
}

}  // namespace plim::linux_desktop
