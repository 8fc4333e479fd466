#pragma once

#include <QElapsedTimer>
#include <QRect>
#include <QTimer>
#include <chrono>

namespace plim::linux_desktop {

class DesktopNotice;
class QtStatusItem;

// Autostart often runs before the panel: the icon then waits for a tray host and Qt docks it
// when one appears. If none has appeared after `patience`, the user is told once, and the
// notice is taken back when the icon docks after all.
class TrayHostWatch {
public:
    static constexpr std::chrono::milliseconds defaultPatience{5000};

    TrayHostWatch(QtStatusItem& item, DesktopNotice& notice,
                  std::chrono::milliseconds patience = defaultPatience);
    void start();

private:
    void check();

    QtStatusItem& item_;
    DesktopNotice& notice_;
    std::chrono::milliseconds patience_;
    QTimer poll_;
    QElapsedTimer sinceStart_;
    bool hostSeen_ = false;
    bool noticeShown_ = false;
    QRect lastGeometry_;
};

}  // namespace plim::linux_desktop
