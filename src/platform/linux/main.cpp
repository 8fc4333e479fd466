#include <QApplication>
#include <QDBusConnection>
#include <QSystemTrayIcon>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/AppDelegate.hpp"
#include "app/DictationControl.hpp"
#include "app/PushToTalk.hpp"
#include "app/StatusPresenter.hpp"
#include "audio/AudioRecorder.hpp"
#include "core/ApplicationIdentifier.hpp"
#include "insertion/FocusInjector.hpp"
#include "platform/linux/CommandLine.hpp"
#include "platform/linux/audio/ModuleCaptureDeviceFactory.hpp"
#include "platform/linux/common/DesktopSession.hpp"
#include "platform/linux/common/QtDBusTypes.hpp"
#include "platform/linux/common/QtMainLoop.hpp"
#include "platform/linux/control/ControlClient.hpp"
#include "platform/linux/control/ControlService.hpp"
#include "platform/linux/control/GlobalShortcuts.hpp"
#include "platform/linux/hud/QtHUDPanel.hpp"
#include "platform/linux/insertion/AtspiBus.hpp"
#include "platform/linux/insertion/LinuxInsertionPorts.hpp"
#include "platform/linux/recovery/XdgRecordingStore.hpp"
#include "platform/linux/settings/LibsecretStore.hpp"
#include "platform/linux/settings/QtSettingsWindow.hpp"
#include "platform/linux/settings/QtUserDefaults.hpp"
#include "platform/linux/settings/XdgAutostartLoginItem.hpp"
#include "platform/linux/tray/DesktopNotice.hpp"
#include "platform/linux/tray/DictationSounds.hpp"
#include "platform/linux/tray/PortalMicrophonePermission.hpp"
#include "platform/linux/tray/QtApplication.hpp"
#include "platform/linux/tray/QtStatusItem.hpp"
#include "platform/linux/tray/TerminationSignals.hpp"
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

// The built-in table of paste chords with the user's entries from the settings file
// ([PasteChords], one line per window class: `kitty=Ctrl+Shift+V`, `XTerm=Shift+Insert primary`).
// An entry that does not read as a chord is left out, and said so on stderr.
PasteChords pasteChords(const linux_desktop::QtUserDefaults& defaults,
                        const std::filesystem::path& file) {
    PasteChords chords = PasteChords::builtIn();
    for (const auto& [applicationClass, text] : defaults.section("PasteChords")) {
        if (auto chord = PasteChord::parse(text)) {
            chords.set(applicationClass, *chord);
        } else {
            std::fprintf(stderr, "Plim: %s: [PasteChords] %s=%s is not a chord; left out.\n",
                         file.c_str(), applicationClass.c_str(), text.c_str());
        }
    }
    return chords;
}

// The shortcut is written to the settings file on first start, so the user finds it there to
// change; a cancel shortcut is read only when the user added one.
linux_desktop::ShortcutChoice shortcutChoice(linux_desktop::QtUserDefaults& defaults) {
    using Choice = linux_desktop::ShortcutChoice;
    if (!defaults.isStored(Choice::toggleKey)) {
        defaults.setString(Choice::toggleKey, Choice::defaultToggle);
    }
    return Choice::from(defaults.stringForKey(Choice::toggleKey),
                        defaults.stringForKey(Choice::cancelKey),
                        defaults.stringForKey(Choice::pushToTalkKey));
}

// The microphone chosen in the settings: its stable name, and the name shown when it was
// chosen, for the sentence that tells it is missing.
linux_desktop::AudioInput microphoneChoice(linux_desktop::QtUserDefaults& defaults) {
    using Personal = linux_desktop::PersonalSection;
    return {defaults.stringForKey(Personal::microphoneKey).value_or(""),
            defaults.stringForKey(Personal::microphoneNameKey).value_or("")};
}

// Qt ends the process with exit() from inside its event loop when the X server goes away
// (the session ended under Plim): no destructor of main() runs then. A dictation in flight is
// kept as on a termination signal rather than left in the temporary folder.
std::weak_ptr<AppDelegate>& runningDelegate() {
    static std::weak_ptr<AppDelegate> delegate;
    return delegate;
}

void endSessionAtExit() {
    if (const auto delegate = runningDelegate().lock()) delegate->endSession();
}

}  // namespace

struct PlimApplication {
    static int main(int argc, char** argv);
};

int PlimApplication::main(int argc, char** argv) {
    // Started by the `plim` command, which is what a login item must run; taken out of the
    // environment so that nothing Plim starts inherits it.
    std::string launcherPath;
    if (const char* launcher = std::getenv("PLIM_LAUNCHER")) launcherPath = launcher;
    ::unsetenv("PLIM_LAUNCHER");
    // The one place that asks which desktop this is: every adapter that behaves differently
    // on one is handed the answer.
    const auto session = linux_desktop::DesktopSession::current();
    if (!session.graphical()) {
        std::fprintf(stderr, "%s\n", linux_desktop::DesktopSession::notGraphicalMessage);
        return 1;
    }
    // A platform the user chose explicitly wins. Qt would try Wayland first even without a
    // compositor, and the plugin it loads for that stays in memory (about 1 MB).
    const bool windowsOnX11 =
        session.ownWindowsOnXWayland() || (session.x11Display && !session.waylandDisplay);
    if (windowsOnX11 && std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    QApplication qtApplication(argc, argv);
    linux_desktop::registerQtDBusTypes();
    // The name trays show for the icon. No display name: Qt would append it to window titles.
    QApplication::setApplicationName(QStringLiteral("Plim"));
    QGuiApplication::setDesktopFileName(
        QString::fromUtf8(applicationIdentifier.data(), applicationIdentifier.size()));
    // A tray program: no window of its own, and closing a window it opens never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    const QDBusConnection bus = QDBusConnection::sessionBus();
    // One Plim per session: the interface is claimed before anything shows, so a second launch
    // leaves no trace but the first one's settings window.
    std::shared_ptr<AppDelegate> delegate;
    linux_desktop::QtMainLoop loop;
    // Read at each recording's start, so a choice made in the settings window holds from the
    // next dictation on; the settings are there before the first one.
    linux_desktop::QtUserDefaults* chosenMicrophone = nullptr;
    // Nothing is loaded yet: the recorder's modules wait for the first recording.
    linux_desktop::ModuleCaptureDeviceFactory captureDevices(
        linux_desktop::ModuleCaptureDeviceFactory::besideThisProgram(),
        [&loop](std::function<void()> work) { loop.post(std::move(work)); },
        [&chosenMicrophone] {
            return chosenMicrophone ? microphoneChoice(*chosenMicrophone)
                                    : linux_desktop::AudioInput{};
        });
    // A command that may start a dictation has the recorder loaded while it is being prepared,
    // as a click on the icon does.
    const auto command = [&delegate, &captureDevices](ControlCommand c) {
        if (!delegate) return;
        if (c == ControlCommand::toggle || c == ControlCommand::start) captureDevices.preload();
        perform(*delegate, c);
    };
    linux_desktop::ControlService control(bus, command, [&delegate] {
        if (!delegate) {
            return linux_desktop::ControlStatus{DictationPhase::idle,
                                                StatusPresenter::toolTip(DictationPhase::idle, {})};
        }
        return linux_desktop::ControlStatus{delegate->phase(), delegate->toolTip(),
                                            delegate->hasKeptRecording()};
    });
    if (control.claim() == linux_desktop::ControlService::Claim::taken) {
        const auto answer = linux_desktop::ControlClient(bus).call(QStringLiteral("OpenSettings"));
        if (answer.kind != linux_desktop::ControlClient::Answer::Kind::done) {
            std::fprintf(stderr, "Plim is already running but did not answer: %s\n",
                         qPrintable(answer.text));
            return 1;
        }
        std::printf("Plim is already running; its settings window is open.\n");
        return 0;
    }

    linux_desktop::QtApplication application(session.desktopNames);

    // The services, in the order the delegate holds them.
    AudioRecorder recorder(captureDevices, loop);
    const std::filesystem::path settingsFile = linux_desktop::QtUserDefaults::defaultPath();
    linux_desktop::QtUserDefaults userDefaults(settingsFile);
    chosenMicrophone = &userDefaults;
    linux_desktop::LibsecretStore secretStore;
    linux_desktop::XdgAutostartLoginItem loginItem(
        linux_desktop::XdgAutostartLoginItem::defaultPath(),
        launcherPath.empty() ? QCoreApplication::applicationFilePath().toStdString()
                             : launcherPath);
    SettingsStore settings(userDefaults, secretStore, loginItem);
    linux_desktop::QtStatusItem statusItem(statusTrace());
    // A left click on the icon at rest starts a dictation: the recorder's libraries are loaded
    // meanwhile, while the dictation is being prepared.
    QObject::connect(&statusItem.trayIcon(), &QSystemTrayIcon::activated, &statusItem.trayIcon(),
                     [&captureDevices](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger) captureDevices.preload();
                     });
    linux_desktop::PortalMicrophonePermission microphone(
        bus, QString::fromLatin1(linux_desktop::PortalMicrophonePermission::flatpakMarker),
        QString::fromStdString(session.desktopNames));
    linux_desktop::LinuxInsertionPorts insertionPorts(session);
    // Browsers and Electron applications show their fields only when the desktop announces
    // assistive technologies (some only if it did before they started): announced from the
    // start, every field the user may dictate into can be checked.
    insertionPorts.accessibility.isProcessTrustedWithPrompt();
    // The switch is the desktop's, kept across sessions: put back however Plim ends (Quit, a
    // termination signal, Qt's exit() when the X server goes away), after the handlers below.
    std::atexit(&linux_desktop::restoreEnabled);
    // Where the user let the desktop's portal type for Plim in an earlier run, the session is
    // back before the first paste needs it.
    insertionPorts.remoteDesktop.resume();
    FocusInjector focus(loop, insertionPorts.ports(), pasteChords(userDefaults, settingsFile));
    TranscriptionClient transcriber(loop);
    DictationHUDFactory makeHUD = linux_desktop::makeQtHUDFactory(loop, session);
    SettingsWindowFactory makeSettingsWindow = linux_desktop::makeQtSettingsWindowFactory(
        settings, loop,
        linux_desktop::PersonalSection{
            userDefaults, [&captureDevices](auto answer) {
                captureDevices.listInputs([answer = std::move(answer)](auto inputs) {
                    if (!inputs) return answer(std::nullopt);
                    std::vector<linux_desktop::PersonalSection::Microphone> microphones;
                    for (auto& input : inputs.value()) {
                        microphones.push_back(
                            {std::move(input.name), std::move(input.description)});
                    }
                    answer(std::move(microphones));
                });
            }});
    linux_desktop::XdgRecordingStore keptRecordings(
        linux_desktop::XdgRecordingStore::defaultPath());

    // Held here until the loop ends: the tasks hold the delegate only weakly.
    delegate = AppDelegate::create(AppEnvironment{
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
        keptRecordings,
    });
    delegate->applicationDidFinishLaunching();
    // Only while the loop runs: a normal end has released the delegate by the time exit
    // handlers run.
    runningDelegate() = delegate;
    std::atexit(&endSessionAtExit);
    // Log-out, `kill` and Ctrl+C end the session in order, keeping a dictation in flight.
    linux_desktop::TerminationSignals terminationSignals(
        [weak = std::weak_ptr<AppDelegate>(delegate)](int) {
            if (auto self = weak.lock()) self->endSession();
        });
    // Kept recordings from an earlier run are known only now.
    control.statusChanged();
    linux_desktop::DictationSounds sounds([&userDefaults] {
        return userDefaults.boolForKey(linux_desktop::PersonalSection::soundsKey);
    });
    delegate->onPhaseChange([&control, &sounds](DictationPhase phase) {
        control.statusChanged();
        sounds.phaseChanged(phase);
    });

    // What a click cannot mend (no token, an endpoint that will not do) is shown where the user
    // looks, not only in the tooltip: a notification that opens the settings, else the window.
    // Any other dictation that ends without its text in place says so in the same notice, each
    // replacing the last: some trays show no tooltip at all.
    linux_desktop::DesktopNotice settingsNotice(bus);
    delegate->onUnfinishedOutcome([&settingsNotice](const std::string& sentence) {
        settingsNotice.show(QStringLiteral("Plim: dictation not inserted"),
                            QString::fromStdString(sentence));
    });
    delegate->onConfigurationError([&settingsNotice, weak = std::weak_ptr<AppDelegate>(delegate)](
                                       const std::string& sentence) {
        auto openSettings = [weak, sentence] {
            if (auto self = weak.lock()) self->openSettingsSaying(sentence);
        };
        settingsNotice.show(
            QStringLiteral("Plim needs its settings"), QString::fromStdString(sentence),
            {QStringLiteral("settings"), QStringLiteral("Open Settings"), openSettings},
            openSettings);
    });
    delegate->openSettingsWhileNoToken();

    linux_desktop::DesktopNotice notice(bus);
    linux_desktop::TrayHostWatch trayHostWatch(statusItem, notice);
    trayHostWatch.start();

    linux_desktop::DesktopNotice shortcutNotice(bus);
    linux_desktop::GlobalShortcuts shortcuts(
        session, bus, QString::fromStdString(settingsFile.string()),
        [&shortcutNotice](const QString& summary, const QString& body) {
            shortcutNotice.show(summary, body);
        });
    PushToTalk pushToTalk(
        loop, [&delegate] { return delegate->phase(); }, command);
    control.onPushToTalk(
        [&pushToTalk](bool pressed) { pressed ? pushToTalk.press() : pushToTalk.release(); });
    shortcuts.start(shortcutChoice(userDefaults), {[&command] { command(ControlCommand::toggle); },
                                                   [&command] { command(ControlCommand::cancel); },
                                                   [&pushToTalk] { pushToTalk.press(); },
                                                   [&pushToTalk] { pushToTalk.release(); }});

    QApplication::exec();
    delegate.reset();
    return 0;
}

}  // namespace plim

int main(int argc, char** argv) {
    using Kind = plim::CommandLine::Kind;
    const auto commandLine = plim::CommandLine::parse(argc, argv);
    if (const auto answered = plim::answerAlone(commandLine, PLIM_VERSION)) return *answered;
    if (commandLine.kind == Kind::command) return plim::runCommand(commandLine, argc, argv);
    return plim::PlimApplication::main(argc, argv);
}
