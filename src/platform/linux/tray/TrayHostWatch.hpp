#pragma once

#include <QAbstractNativeEventFilter>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QRect>
#include <QTimer>
#include <chrono>

namespace plim::linux_desktop {

class DesktopNotice;
class QtStatusItem;

// Autostart often runs before the panel: the icon then waits for a tray host and Qt docks it
// when one appears. If none has appeared after `patience`, the user is told once, and the
// notice is taken back when the icon docks after all.
//
// Nothing is asked periodically: a waiting program wakes only when a tray host comes or goes
// (the owner of the XEmbed manager selection changes, or the StatusNotifierWatcher name is
// taken) or when the icon's own window is shown, moved or resized.
class TrayHostWatch final : public QObject, public QAbstractNativeEventFilter {
public:
    static constexpr std::chrono::milliseconds defaultPatience{5000};

    TrayHostWatch(QtStatusItem& item, DesktopNotice& notice,
                  std::chrono::milliseconds patience = defaultPatience);
    ~TrayHostWatch() override;
    void start();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void watchTrayManagerSelection();
    void check();

    QtStatusItem& item_;
    DesktopNotice& notice_;
    QTimer patience_;
    QDBusServiceWatcher statusNotifierWatcher_;
    int xfixesEventBase_ = -1;
    unsigned long trayManagerSelection_ = 0;
    bool hostSeen_ = false;
    bool noticeShown_ = false;
    QRect lastGeometry_;
};

}  // namespace plim::linux_desktop
