#include "platform/linux/tray/TrayHostWatch.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QEvent>
#include <QSystemTrayIcon>
#include <QWidget>
#include <cstdint>
#include <cstring>

#include "platform/linux/tray/DesktopNotice.hpp"
#include "platform/linux/tray/QtStatusItem.hpp"

// Xlib last: its macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace plim::linux_desktop {

namespace {

// Qt's widget for an icon docked in an XEmbed tray carries this object name.
const QString xembedIconName = QStringLiteral("QSystemTrayIconSys");
const QString statusNotifierWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

// The XFixes selection-notify event as it comes off the wire (it is what xcb hands to native
// event filters): the selection whose owner changed sits after the type, sequence, window and
// owner.
struct SelectionNotifyWire {
    std::uint8_t responseType;
    std::uint8_t subtype;
    std::uint16_t sequence;
    std::uint32_t window;
    std::uint32_t owner;
    std::uint32_t selection;
};

}  // namespace

TrayHostWatch::TrayHostWatch(QtStatusItem& item, DesktopNotice& notice,
                             std::chrono::milliseconds patience)
    : item_(item), notice_(notice) {
    patience_.setSingleShot(true);
    patience_.setInterval(patience);
    QObject::connect(&patience_, &QTimer::timeout, this, [this] { check(); });
    statusNotifierWatcher_.setConnection(QDBusConnection::sessionBus());
    statusNotifierWatcher_.setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    statusNotifierWatcher_.addWatchedService(statusNotifierWatcher);
    QObject::connect(&statusNotifierWatcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                     [this] { check(); });
    item_.onPlacementChanged([this] { check(); });
}

TrayHostWatch::~TrayHostWatch() {
    item_.onPlacementChanged({});
    if (qApp) {
        qApp->removeNativeEventFilter(this);
        qApp->removeEventFilter(this);
    }
}

void TrayHostWatch::start() {
    watchTrayManagerSelection();
    // Qt makes the widget of a docked icon itself, whenever a tray appears: its events are
    // caught where all events pass.
    qApp->installEventFilter(this);
    patience_.start();
    check();
}

void TrayHostWatch::watchTrayManagerSelection() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    int errorBase = 0;
    if (!display || !XFixesQueryExtension(display, &xfixesEventBase_, &errorBase)) return;
    // The tray of the first screen, which is where Qt docks the icon.
    trayManagerSelection_ = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    XFixesSelectSelectionInput(display, DefaultRootWindow(display), trayManagerSelection_,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XFlush(display);
    qApp->installNativeEventFilter(this);
}

bool TrayHostWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (xfixesEventBase_ < 0 || eventType != "xcb_generic_event_t") return false;
    SelectionNotifyWire event{};
    std::memcpy(&event, message, sizeof event);
    if ((event.responseType & 0x7f) == xfixesEventBase_ + XFixesSelectionNotify &&
        event.selection == trayManagerSelection_) {
        // Qt docks the icon when it hears of the new tray, after this event: look then.
        QMetaObject::invokeMethod(
            this, [this] { check(); }, Qt::QueuedConnection);
    }
    return false;
}

bool TrayHostWatch::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
            if (watched->isWidgetType() && watched->objectName() == xembedIconName) check();
            break;
        default:
            break;
    }
    return false;
}

void TrayHostWatch::check() {
    const bool docked = (item_.isVisible() && QSystemTrayIcon::isSystemTrayAvailable()) ||
                        item_.onOwnStatusNotifierItem();
    const QRect geometry = docked ? item_.geometry() : QRect();

    if (docked && !geometry.isEmpty() && geometry != lastGeometry_) {
        lastGeometry_ = geometry;
        if (item_.trace()) {
            item_.trace()(QStringLiteral("docked\t%1\t%2\t%3\t%4")
                              .arg(geometry.x())
                              .arg(geometry.y())
                              .arg(geometry.width())
                              .arg(geometry.height()));
        }
    }
    if (docked && !hostSeen_) {
        hostSeen_ = true;
        patience_.stop();
        if (noticeShown_) notice_.withdraw();
    }
    if (!hostSeen_ && !noticeShown_ && !patience_.isActive()) {
        noticeShown_ = true;
        notice_.show(QStringLiteral("Plim is running, but its icon has no place to show"),
                     QStringLiteral("This desktop has no system tray yet. Plim's icon appears "
                                    "as soon as a tray (a panel's notification area) is there."));
    }
}

}  // namespace plim::linux_desktop
