#pragma once

#include <QDBusConnection>
#include <QString>
#include <functional>
#include <memory>

#include "platform/linux/common/DesktopSession.hpp"
#include "platform/linux/control/KeyCombination.hpp"

namespace plim::linux_desktop {

class X11ShortcutGrab;
class PortalGlobalShortcuts;

// The keyboard's way to Plim without extra setup: X11 key grabs on an X session, the desktop
// portal's GlobalShortcuts in a Wayland session. A shortcut that cannot be had is told to the
// user once, with what to do instead.
class GlobalShortcuts {
public:
    using Tell = std::function<void(const QString& summary, const QString& body)>;

    // `settingsFile` is named in what the user is told.
    GlobalShortcuts(const DesktopSession& session, QDBusConnection bus, QString settingsFile,
                    Tell tell);
    ~GlobalShortcuts();
    GlobalShortcuts(const GlobalShortcuts&) = delete;
    GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

    struct Actions {
        std::function<void()> toggle;
        std::function<void()> cancel;
        // Push-to-talk's key going down and up.
        std::function<void()> press;
        std::function<void()> release;
    };

    void start(const ShortcutChoice& choice, Actions actions);

private:
    void startX11(const ShortcutChoice& choice, Actions actions);
    void startPortal(const ShortcutChoice& choice, Actions actions);

    DesktopSession session_;
    QDBusConnection bus_;
    QString settingsFile_;
    Tell tell_;
    std::unique_ptr<X11ShortcutGrab> grab_;
    std::unique_ptr<PortalGlobalShortcuts> portal_;
};

}  // namespace plim::linux_desktop
