#include "platform/linux/tray/TrayHostWatch.hpp"

#include <QSystemTrayIcon>

#include "platform/linux/tray/DesktopNotice.hpp"
#include "platform/linux/tray/QtStatusItem.hpp"

namespace plim::linux_desktop {

namespace {

// How often the tray is looked at while the icon waits, and for how long after a host appears:
// the icon docks about a second later and may move once or twice while the tray lays it out.
constexpr std::chrono::milliseconds pollInterval{250};
constexpr std::chrono::milliseconds dockingTime{10000};

}  // namespace

TrayHostWatch::TrayHostWatch(QtStatusItem& item, DesktopNotice& notice,
                             std::chrono::milliseconds patience)
    : item_(item), notice_(notice), patience_(patience) {
    poll_.setInterval(pollInterval);
    QObject::connect(&poll_, &QTimer::timeout, &poll_, [this] { check(); });
}

void TrayHostWatch::start() {
    sinceStart_.start();
    poll_.start();
    check();
}

void TrayHostWatch::check() {
    const auto elapsed = std::chrono::milliseconds(sinceStart_.elapsed());
    const bool hostPresent = QSystemTrayIcon::isSystemTrayAvailable();
    const QRect geometry = item_.geometry();
    const bool docked = hostPresent && item_.isVisible();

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
        sinceStart_.restart();
        if (noticeShown_) notice_.withdraw();
    }
    if (!hostSeen_ && !noticeShown_ && elapsed >= patience_) {
        noticeShown_ = true;
        notice_.show(QStringLiteral("Plim is running, but its icon has no place to show"),
                     QStringLiteral("This desktop has no system tray yet. Plim's icon appears "
                                    "as soon as a tray (a panel's notification area) is there."));
    }
    if (hostSeen_ && elapsed >= dockingTime) poll_.stop();
}

}  // namespace plim::linux_desktop
