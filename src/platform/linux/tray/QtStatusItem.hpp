#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/StatusItem.hpp"
#include "platform/linux/tray/StatusNotifierItem.hpp"

class QMenu;
class QSystemTrayIcon;

namespace plim::linux_desktop {

// Receives one line per visible change of the status item (tests read them).
using StatusTrace = std::function<void(const QString& line)>;

// Builds the menu of a status item: titles, disabled lines, separators, and the shortcut of an
// item shown with the desktop's usual modifier (Ctrl).
std::unique_ptr<QMenu> buildStatusMenu(const std::vector<MenuItem>& items);

// The status item as a tray icon: our own StatusNotifierItem wherever a StatusNotifierWatcher
// with a host is on the bus, now or later, else Qt's icon in an X11 (XEmbed) tray. Qt would
// make a StatusNotifierItem of its own only when a watcher is there as the icon is made, and
// never for one that comes later; it is kept out of the way then.
// A left click is the left mouse-up, a right click the right mouse-up; the action receives
// the click's kind.
class QtStatusItem final : public StatusItem {
public:
    explicit QtStatusItem(StatusTrace trace = {});
    ~QtStatusItem() override;

    // The tray icon always exists; without a tray host it waits and docks when one appears.
    bool hasButton() const override { return true; }
    void setImage(const std::string& symbolName,
                  const std::string& accessibilityDescription) override;
    void setToolTip(const std::string& toolTip) override;
    void setAction(std::function<void(ClickKind)> action) override;
    double buttonHeight() const override;
    void popUpMenu(std::vector<MenuItem> items, double x, double y) override;
    void setMenuSource(std::function<std::vector<MenuItem>()> currentItems) override;
    void menuMayHaveChanged() override;

    // Where the icon is on screen; empty while it is not docked in an XEmbed tray (and always
    // under StatusNotifierItem, whose host does not tell).
    QRect geometry() const;
    bool isVisible() const;
    // Whether the icon is shown through our own StatusNotifierItem.
    bool onOwnStatusNotifierItem() const { return ownItem_->isRegistered(); }
    // Called when our own StatusNotifierItem is taken by a watcher or loses it.
    void onPlacementChanged(std::function<void()> changed) {
        placementChanged_ = std::move(changed);
    }

    const StatusTrace& trace() const { return trace_; }
    QSystemTrayIcon& trayIcon() { return *icon_; }

private:
    void activated(int reason);
    void hostClicked(StatusNotifierItem::Click click, QPoint at);
    void ownItemChanged();

    StatusTrace trace_;
    // Whether Qt's icon would register as a StatusNotifierItem of its own when shown.
    bool qtOnStatusNotifier_ = false;
    std::unique_ptr<QSystemTrayIcon> icon_;
    // The icon has had its first image: it is meant to be seen from now on.
    bool shown_ = false;
    std::function<void(ClickKind)> action_;
    QPointer<QMenu> openMenu_;
    std::unique_ptr<StatusNotifierItem> ownItem_;
    std::function<void()> placementChanged_;
    // Where our own item's host was clicked, for a menu the host cannot place.
    std::optional<QPoint> hostClick_;
};

}  // namespace plim::linux_desktop
