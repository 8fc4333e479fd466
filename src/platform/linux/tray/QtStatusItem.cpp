#include "platform/linux/tray/QtStatusItem.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <algorithm>

#include "platform/linux/tray/TrayIcons.hpp"

namespace plim::linux_desktop {

namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

QKeySequence shortcutFor(const std::string& key) {
    if (key.empty()) return {};
    return QKeySequence(QStringLiteral("Ctrl+") + qt(key).toUpper());
}

// Places a menu of `size` at `anchor`; when it would run off the bottom of the screen (a tray
// at the bottom edge) it opens upwards from the icon's top edge instead.
QPoint fitOnScreen(QPoint anchor, QSize size, const QRect& iconRect) {
    QScreen* screen = QGuiApplication::screenAt(anchor);
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return anchor;
    const QRect area = screen->geometry();
    if (anchor.y() + size.height() > area.bottom() + 1 && iconRect.isValid()) {
        anchor.setY(iconRect.top() - size.height());
    }
    anchor.setX(std::clamp(anchor.x(), area.left(),
                           std::max(area.left(), area.right() + 1 - size.width())));
    anchor.setY(std::max(anchor.y(), area.top()));
    return anchor;
}

void traceMenu(const StatusTrace& trace, QMenu& menu) {
    if (!trace) return;
    trace(QStringLiteral("menu-open"));
    for (QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            trace(QStringLiteral("menu-separator"));
            continue;
        }
        const QRect r = menu.actionGeometry(action).translated(menu.geometry().topLeft());
        trace(QStringLiteral("menu-item\t%1\t%2\t%3\t%4\t%5\t%6\t%7")
                  .arg(r.x())
                  .arg(r.y())
                  .arg(r.width())
                  .arg(r.height())
                  .arg(action->isEnabled() ? 1 : 0)
                  .arg(action->shortcut().isEmpty()
                           ? QStringLiteral("-")
                           : action->shortcut().toString(QKeySequence::NativeText))
                  .arg(QString(action->text()).replace(QStringLiteral("&&"), QStringLiteral("&"))));
    }
}

}  // namespace

std::unique_ptr<QMenu> buildStatusMenu(const std::vector<MenuItem>& items) {
    auto menu = std::make_unique<QMenu>();
    for (const auto& item : items) {
        if (item.kind == MenuItem::Kind::separator) {
            menu->addSeparator();
            continue;
        }
        // Qt reads a lone '&' as the mark of a mnemonic and draws no '&' at all: doubled, it
        // shows as itself.
        QString title = qt(item.title);
        title.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* action = menu->addAction(title);
        action->setEnabled(item.enabled);
        if (!item.keyEquivalent.empty()) {
            action->setShortcut(shortcutFor(item.keyEquivalent));
            action->setShortcutVisibleInContextMenu(true);
        }
        if (item.action) {
            QObject::connect(action, &QAction::triggered, action, [run = item.action] { run(); });
        }
    }
    return menu;
}

QtStatusItem::QtStatusItem(StatusTrace trace)
    : trace_(std::move(trace)),
      // Asked just before Qt asks the same when the icon is made.
      qtOnStatusNotifier_(StatusNotifierItem::hostPresent(QDBusConnection::sessionBus())),
      icon_(std::make_unique<QSystemTrayIcon>()) {
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) { activated(reason); });
    ownItem_ = std::make_unique<StatusNotifierItem>(
        QDBusConnection::sessionBus(), QCoreApplication::applicationName(),
        QGuiApplication::applicationDisplayName(),
        [this](StatusNotifierItem::Click click, int x, int y) {
            hostClicked(click, {x, y});
        },
        [this] { return !icon_->icon().isNull(); }, [this] { ownItemChanged(); });
}

QtStatusItem::~QtStatusItem() {
    if (openMenu_) delete openMenu_.data();
}

void QtStatusItem::setImage(const std::string& symbolName,
                            const std::string& accessibilityDescription) {
    // An unknown name clears the image, as a missing system symbol would.
    icon_->setIcon(linux_desktop::trayIcon(symbolName));
    // The tray refuses to show an icon that has no image, so it appears with the first one and
    // stays for the life of the process.
    const bool first = !shown_ && !icon_->icon().isNull();
    if (first) {
        shown_ = true;
        // Qt's own StatusNotifierItem would go beside ours: Qt's icon serves X11 trays only.
        if (!qtOnStatusNotifier_) icon_->show();
    }
    ownItem_->setIcon(icon_->icon());
    if (first) ownItem_->offer();
    // Qt's tray icon takes no accessible text of its own: trays and screen readers announce
    // the tooltip, which carries the same phase word or message.
    if (trace_) {
        trace_(QStringLiteral("image\t%1\t%2").arg(qt(symbolName), qt(accessibilityDescription)));
    }
}

void QtStatusItem::setToolTip(const std::string& toolTip) {
    icon_->setToolTip(qt(toolTip));
    ownItem_->setToolTip(qt(toolTip));
    if (trace_) trace_(QStringLiteral("tooltip\t") + qt(toolTip));
}

void QtStatusItem::setAction(std::function<void(ClickKind)> action) {
    action_ = std::move(action);
}

double QtStatusItem::buttonHeight() const {
    const QRect r = geometry();
    return r.isEmpty() ? 0.0 : static_cast<double>(r.height());
}

QRect QtStatusItem::geometry() const {
    return icon_->geometry();
}

bool QtStatusItem::isVisible() const {
    return icon_->isVisible() || ownItem_->isRegistered();
}

void QtStatusItem::popUpMenu(std::vector<MenuItem> items, double x, double y) {
    if (openMenu_) openMenu_->close();
    QMenu* menu = buildStatusMenu(items).release();
    // Built for this click only and dropped once it closes (after its chosen action has run).
    QObject::connect(menu, &QMenu::aboutToHide, menu, [menu] { menu->deleteLater(); });
    openMenu_ = menu;

    const QRect iconRect = geometry();
    const QPoint anchor =
        !iconRect.isEmpty()
            ? iconRect.topLeft() + QPoint(qRound(x), qRound(y))
            : (ownItem_->isRegistered() && hostClick_ ? *hostClick_ : QCursor::pos());
    menu->popup(fitOnScreen(anchor, menu->sizeHint(), iconRect));
    traceMenu(trace_, *menu);
}

void QtStatusItem::setMenuSource(std::function<std::vector<MenuItem>()> currentItems) {
    ownItem_->exportedMenu().setSource(std::move(currentItems));
}

void QtStatusItem::menuMayHaveChanged() {
    ownItem_->exportedMenu().refresh();
}

void QtStatusItem::hostClicked(StatusNotifierItem::Click click, QPoint at) {
    hostClick_ = at;
    const QSystemTrayIcon::ActivationReason reason =
        click == StatusNotifierItem::Click::primary   ? QSystemTrayIcon::Trigger
        : click == StatusNotifierItem::Click::context ? QSystemTrayIcon::Context
                                                      : QSystemTrayIcon::MiddleClick;
    // As if Qt's icon had been clicked: whoever listens to it hears our item's clicks too.
    Q_EMIT icon_->activated(reason);
}

void QtStatusItem::ownItemChanged() {
    // One icon at a time: while our item is listed, Qt's stays out of any X11 tray.
    if (ownItem_->isRegistered()) {
        icon_->hide();
    } else if (shown_ && !qtOnStatusNotifier_) {
        icon_->show();
    }
    if (placementChanged_) placementChanged_();
}

void QtStatusItem::activated(int reason) {
    ClickKind click;
    switch (static_cast<QSystemTrayIcon::ActivationReason>(reason)) {
        case QSystemTrayIcon::Trigger:
        // The second click of a double click is still a click of its own.
        case QSystemTrayIcon::DoubleClick:
            click = ClickKind::leftMouseUp;
            break;
        case QSystemTrayIcon::Context:
            click = ClickKind::rightMouseUp;
            break;
        default:
            // Only left and right clicks send the action.
            return;
    }
    if (action_) action_(click);
}

}  // namespace plim::linux_desktop
