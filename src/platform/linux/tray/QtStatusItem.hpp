#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "platform/StatusItem.hpp"

class QMenu;
class QSystemTrayIcon;

namespace plim::linux_desktop {

class QtApplication;

// Receives one line per visible change of the status item (tests read them).
using StatusTrace = std::function<void(const QString& line)>;

// Builds the menu of a status item: titles, disabled lines, separators, and the shortcut of an
// item shown with the desktop's usual modifier (Ctrl).
std::unique_ptr<QMenu> buildStatusMenu(const std::vector<MenuItem>& items);

// The status item as a tray icon (StatusNotifierItem or XEmbed, whichever the desktop has).
// A left click is the left mouse-up, a right click the right mouse-up; the click's kind is
// what the application reports as the current event while the action runs.
class QtStatusItem final : public StatusItem {
public:
    explicit QtStatusItem(QtApplication& application, StatusTrace trace = {});
    ~QtStatusItem() override;

    // The tray icon always exists; without a tray host it waits and docks when one appears.
    bool hasButton() const override { return true; }
    void setImage(const std::string& symbolName,
                  const std::string& accessibilityDescription) override;
    void setToolTip(const std::string& toolTip) override;
    void setAction(std::function<void()> action) override;
    double buttonHeight() const override;
    void popUpMenu(std::vector<MenuItem> items, double x, double y) override;

    // Where the icon is on screen; empty while it is not docked in an XEmbed tray (and always
    // under StatusNotifierItem, whose host does not tell).
    QRect geometry() const;
    bool isVisible() const;

    const StatusTrace& trace() const { return trace_; }
    QSystemTrayIcon& trayIcon() { return *icon_; }

private:
    void activated(int reason);

    QtApplication& application_;
    StatusTrace trace_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::function<void()> action_;
    QPointer<QMenu> openMenu_;
};

}  // namespace plim::linux_desktop
