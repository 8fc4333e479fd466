#include "platform/linux/tray/StatusNotifierItem.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
#include <QImage>
#include <QPixmap>
#include <QtEndian>

#include "platform/linux/common/DBusCaller.hpp"

namespace plim::linux_desktop {

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString gnomeShellService = QStringLiteral("org.gnome.Shell");

// Hosts pick the image nearest their bar's height; these cover the usual ones.
constexpr int pixmapSizes[] = {16, 22, 24, 32, 48, 64};

QList<StatusNotifierPixmap> pixmapsOf(const QIcon& icon) {
    QList<StatusNotifierPixmap> pixmaps;
    if (icon.isNull()) return pixmaps;
    for (const int size : pixmapSizes) {
        const QImage image =
            icon.pixmap(QSize(size, size), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) continue;
        StatusNotifierPixmap pixmap{image.width(), image.height(), {}};
        pixmap.argb.resize(static_cast<qsizetype>(image.width()) * image.height() * 4);
        auto* out = reinterpret_cast<uchar*>(pixmap.argb.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x, out += 4) qToBigEndian(line[x], out);
        }
        pixmaps.push_back(std::move(pixmap));
    }
    return pixmaps;
}

QDBusMessage hostRegisteredQuestion() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        watcherService, watcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    call << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    return call;
}

}  // namespace

bool StatusNotifierItem::hostPresent(const QDBusConnection& bus) {
    if (!bus.isConnected()) return false;
    // A watcher that does not answer at once is as good as none.
    const QDBusReply<QDBusVariant> reply =
        QDBusConnection(bus).call(hostRegisteredQuestion(), QDBus::Block, 500);
    return reply.isValid() && reply.value().variant().toBool();
}

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierPixmap& pixmap) {
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.argb;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierPixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.argb;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& toolTip) {
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.iconPixmaps << toolTip.title << toolTip.description;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& toolTip) {
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.iconPixmaps >> toolTip.title >> toolTip.description;
    argument.endStructure();
    return argument;
}

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, QString id, QString title,
                                       Clicked clicked, std::function<bool()> needed,
                                       std::function<void()> registered)
    : bus_(std::move(bus)),
      id_(std::move(id)),
      title_(std::move(title)),
      clicked_(std::move(clicked)),
      needed_(std::move(needed)),
      registeredChanged_(std::move(registered)),
      menu_(bus_) {
    qDBusRegisterMetaType<StatusNotifierPixmap>();
    qDBusRegisterMetaType<QList<StatusNotifierPixmap>>();
    qDBusRegisterMetaType<StatusNotifierToolTip>();
    if (!bus_.isConnected()) return;
    watcherWatch_.setConnection(bus_);
    watcherWatch_.setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    watcherWatch_.addWatchedService(watcherService);
    watcherWatch_.addWatchedService(gnomeShellService);
    connect(&watcherWatch_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString& service, const QString&, const QString& owner) {
                owners_[service] = owner;
                followed_.insert(service);
                if (service != watcherService) return;
                // The old watcher's list went with it.
                ++offers_;
                const bool was = registered_;
                registered_ = false;
                if (was && registeredChanged_) registeredChanged_();
                if (!owner.isEmpty()) offer();
            });
    // Who owns the watcher's and GNOME Shell's names, known without a call when a host asks:
    // asked once without waiting, then followed.
    for (const QString& service : {watcherService, gnomeShellService}) {
        auto* asked = new QDBusPendingCallWatcher(
            bus_.interface()->asyncCall(QStringLiteral("GetNameOwner"), service), this);
        connect(asked, &QDBusPendingCallWatcher::finished, this, [this, asked, service] {
            asked->deleteLater();
            const QDBusPendingReply<QString> reply = *asked;
            if (!followed_.contains(service) && !reply.isError()) owners_[service] = reply.value();
        });
    }
    // A watcher's first host may come after the watcher itself (a panel starting late).
    bus_.connect(watcherService, watcherPath, watcherService,
                 QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(hostRegistered()));
}

StatusNotifierItem::~StatusNotifierItem() {
    // The watcher drops the item when its object goes; the connection may outlive us.
    if (exported_) bus_.unregisterObject(QString::fromLatin1(objectPath));
}

void StatusNotifierItem::offer() {
    if (registered_ || !bus_.isConnected() || !needed_()) return;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(hostRegisteredQuestion()), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, mine = ++offers_] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        if (mine != offers_ || reply.isError() || !reply.value().variant().toBool()) return;
        registerWithWatcher();
    });
}

void StatusNotifierItem::registerWithWatcher() {
    if (!exported_) {
        exported_ = bus_.registerObject(QString::fromLatin1(objectPath), this,
                                        QDBusConnection::ExportAllSlots |
                                            QDBusConnection::ExportAllSignals |
                                            QDBusConnection::ExportAllProperties);
        if (!exported_) return;
        // Named by the item's Menu, which hosts read once they hear of the item.
        menu_.publish();
    }
    // Given by the connection's own name, the watcher finds the item at its usual path.
    QDBusMessage call = QDBusMessage::createMethodCall(
        watcherService, watcherPath, watcherService, QStringLiteral("RegisterStatusNotifierItem"));
    call << bus_.baseService();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, mine = offers_] {
        watcher->deleteLater();
        if (mine != offers_ || watcher->isError() || registered_) return;
        registered_ = true;
        if (registeredChanged_) registeredChanged_();
    });
}

void StatusNotifierItem::setIcon(const QIcon& icon) {
    pixmaps_ = pixmapsOf(icon);
    Q_EMIT NewIcon();
}

void StatusNotifierItem::setToolTip(const QString& toolTip) {
    toolTip_ = toolTip;
    Q_EMIT NewToolTip();
}

bool StatusNotifierItem::hostIsGnomeShell() const {
    const QString shell = owners_.value(gnomeShellService);
    return !shell.isEmpty() && owners_.value(watcherService) == shell;
}

QDBusObjectPath StatusNotifierItem::menu() const {
    // GNOME Shell's AppIndicator extension opens an item's exported menu on the left press
    // itself, before any Activate, whenever there is one (extension 46): there the click must
    // stay a dictation's, and Plim's menu is left to its commands (plim settings, plim quit).
    const bool shown = menu_.isPublished() && !hostIsGnomeShell();
    return QDBusObjectPath(QString::fromLatin1(shown ? DBusMenu::objectPath : "/NO_DBUSMENU"));
}

StatusNotifierToolTip StatusNotifierItem::toolTip() const {
    return {QString(), {}, toolTip_, QString()};
}

bool StatusNotifierItem::click(Click click, int x, int y) {
    if (calledFromDBus() && !callerIsOwnUser(connection(), message())) {
        setDelayedReply(true);
        connection().send(ownUserOnlyRefusal(message()));
        return false;
    }
    clicked_(click, x, y);
    return true;
}

void StatusNotifierItem::Activate(int x, int y) {
    if (!click(Click::primary, x, y) || !calledFromDBus()) return;
    // GNOME Shell's AppIndicator extension (GNOME 43) counts the press and the release of one
    // click as two clicks, and so activates the item on a single click, only as long as no
    // Activate has succeeded; after one has, it activates on a double click alone (measured).
    // An answer that the call did not go through keeps every single click an activation: the
    // click was taken all the same.
    const QString shell = owners_.value(gnomeShellService);
    if (!shell.isEmpty() && shell == message().service()) {
        sendErrorReply(QDBusError::NotSupported, QStringLiteral("Plim took the click."));
    }
}

void StatusNotifierItem::ContextMenu(int x, int y) {
    click(Click::context, x, y);
}

void StatusNotifierItem::SecondaryActivate(int x, int y) {
    click(Click::middle, x, y);
}

void StatusNotifierItem::Scroll(int, const QString&) {}

}  // namespace plim::linux_desktop
