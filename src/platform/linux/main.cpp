#include <QApplication>
#include <QDBusConnection>
#include <cstdio>
#include <cstdlib>

#include "app/AppDelegate.hpp"
#include "audio/AudioRecorder.hpp"
#include "core/ApplicationIdentifier.hpp"
#include "insertion/FocusInjector.hpp"
#include "platform/linux/audio/PulseCaptureDevice.hpp"
#include "platform/linux/common/DesktopSession.hpp"
#include "platform/linux/common/QtMainLoop.hpp"
#include "platform/linux/hud/QtHUDPanel.hpp"
#include "platform/linux/insertion/LinuxInsertionPorts.hpp"
#include "platform/linux/settings/LibsecretStore.hpp"
#include "platform/linux/settings/QtSettingsWindow.hpp"
#include "platform/linux/settings/QtUserDefaults.hpp"
#include "platform/linux/settings/XdgAutostartLoginItem.hpp"
#include "platform/linux/tray/DesktopNotice.hpp"
#include "platform/linux/tray/PortalMicrophonePermission.hpp"
#include "platform/linux/tray/QtApplication.hpp"
#include "platform/linux/tray/QtStatusItem.hpp"
#include "platform/linux/tray/TrayHostWatch.hpp"
#include "settings/SettingsStore.hpp"
#include "transcription/TranscriptionClient.hpp"

namespace plim {

namespace {

// For the desktop tests only: each visible change of the status item, one line on stdout.
linux_desktop::StatusTrace statusTrace() {
    const char* wanted = std::getenv("PLIM_TRACE_STATUS");
    if (wanted == nullptr || std::string_view(wanted) != "1") return {};
    return [](const QString& line) {
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
        std::fflush(stdout);
    };
}

}  // namespace

struct PlimApplication {
    static int main(int argc, char** argv);
};

int PlimApplication::main(int argc, char** argv) {
    const auto session = linux_desktop::DesktopSession::current();
    if (!session.graphical()) {
        std::fprintf(stderr,
                     "Plim needs a graphical desktop session: neither DISPLAY nor "
                     "WAYLAND_DISPLAY is set.\n");
        return 1;
    }
    // A platform the user chose explicitly wins.
    if (session.ownWindowsOnXWayland() && std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    QApplication qtApplication(argc, argv);
    // The name trays show for the icon. No display name: Qt would append it to window titles.
    QApplication::setApplicationName(QStringLiteral("Plim"));
    QGuiApplication::setDesktopFileName(
        QString::fromUtf8(applicationIdentifier.data(), applicationIdentifier.size()));
    // A tray program: no window of its own, and closing a window it opens never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    linux_desktop::QtMainLoop loop;
    linux_desktop::QtApplication application;
    const QDBusConnection bus = QDBusConnection::sessionBus();

    // The services, in the order the delegate holds them.
    linux_desktop::PulseCaptureDeviceFactory captureDevices;
    AudioRecorder recorder(captureDevices);
    linux_desktop::QtUserDefaults userDefaults(linux_desktop::QtUserDefaults::defaultPath());
    linux_desktop::LibsecretStore secretStore;
    linux_desktop::XdgAutostartLoginItem loginItem(
        linux_desktop::XdgAutostartLoginItem::defaultPath(),
        QCoreApplication::applicationFilePath().toStdString());
    SettingsStore settings(userDefaults, secretStore, loginItem);
    linux_desktop::QtStatusItem statusItem(application, statusTrace());
    linux_desktop::PortalMicrophonePermission microphone(bus);
    linux_desktop::LinuxInsertionPorts insertionPorts;
    FocusInjector focus(loop, insertionPorts.ports());
    TranscriptionClient transcriber(loop);
    DictationHUDFactory makeHUD = linux_desktop::makeQtHUDFactory(loop);
    SettingsWindowFactory makeSettingsWindow =
        linux_desktop::makeQtSettingsWindowFactory(settings, loop);

    // Held here until the loop ends: the tasks hold the delegate only weakly.
    auto delegate = AppDelegate::create(AppEnvironment{
        loop,
        application,
        statusItem,
        microphone,
        recorder,
        settings,
        focus,
        transcriber,
        std::move(makeHUD),
        std::move(makeSettingsWindow),
        defaultTemporaryDirectory(),
    });
    delegate->applicationDidFinishLaunching();

    linux_desktop::DesktopNotice notice(bus);
    linux_desktop::TrayHostWatch trayHostWatch(statusItem, notice);
    trayHostWatch.start();

    QApplication::exec();
    delegate.reset();
    return 0;
}

}  // namespace plim

int main(int argc, char** argv) {
    return plim::PlimApplication::main(argc, argv);
}
