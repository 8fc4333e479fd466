/*
 * Runs the built Plim end to end in four settings: in the session's own tray, on a private Xvfb
 * display where the tray host only appears later, with no display at all, and after a `cmake
 * --install` into a temporary prefix. Each test starts the real binary as a `Child`, reads its
 * traced stdout lines for tooltips, images and menu items, and looks at the X display through
 * `X11Probe`. Input comes from synthesized clicks and `xdotool`. Screenshots are taken along the
 * way, and the steps inside each test depend on the state left by the previous ones.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <csignal>

#include "platform/linux/audio/ModuleCaptureDeviceFactory.hpp"
#include "support/ProgramUnderTest.hpp"
#include "support/QtTestSupport.hpp"
#include "support/X11Probe.hpp"

// The real program on a real X display with a real tray host, driven by synthesized clicks.
// It tells its status lines on stdout when PLIM_TRACE_STATUS=1, so the test can read the
// tooltip and the menu's items; everything else is looked at on the display.

namespace plim::test {
namespace {

using namespace std::chrono_literals;

// ---- in the session's desktop, with its tray host

// A user who set Plim up: a token in the session's keyring for as long as the test runs, so
// the first start's settings window does not open. One that was there already stays.
class StoredToken {
public:
    // `lookup()` returns 0 only when a token is already in the keyring; any other result leads to
    // storing one. `stored_` stays false in both that case and a failed store, so the destructor
    // never clears a token it did not put there.
    StoredToken() {
        if (lookup() == 0) return;
        QProcess store;
        store.start("secret-tool", {"store", "--label=Plim test token", "xdg:schema",
                                    "io.plim.Plim.GenericPassword", "service", "io.plim.Plim",
                                    "account", "transcription-token"});
        // `secret-tool store` reads the secret from standard input; closing the write channel ends
        // that input, otherwise the store would wait and `waitForFinished` would run out its 10 s.
        store.write("test-token");
        store.closeWriteChannel();
        stored_ = store.waitForFinished(10000) && store.exitCode() == 0;
        EXPECT_TRUE(stored_) << store.readAllStandardError().toStdString();
    }
    ~StoredToken() {
        if (stored_)
            QProcess::execute("secret-tool", {"clear", "service", "io.plim.Plim", "account",
                                              "transcription-token"});
    }

private:
    // Returns `secret-tool`'s exit code; `QProcess::execute` also gives a negative value when the
    // tool cannot be started, which counts as "not found" here.
    static int lookup() {
        return QProcess::execute(
            "secret-tool", {"lookup", "service", "io.plim.Plim", "account", "transcription-token"});
    }
    bool stored_ = false;
};

// The steps run in order on one process: dock, drawing check, a click cycle back to Ready, hover
// tooltip, right-click menu, then Quit, which must be last because it ends the process.
TEST_F(InTheSessionTray, IconDocksClicksDriveItAndQuitEndsTheProcessCleanly) {
    // Declared before `plim`, so it is destroyed after it: the token outlives the process that
    // reads it.
    const StoredToken token;
    Child plim(PLIM_BINARY, {}, environmentFor(display));

    // The icon docks in the tray, drawn and ready.
    const std::optional<ScreenRect> icon = dockedIcon(plim);
    ASSERT_TRUE(icon) << "the icon never docked";
    // The vector must hold exactly one entry, so no other status was shown before docking.
    EXPECT_EQ(toolTips(plim), std::vector<QString>{"Plim: Ready"});
    EXPECT_TRUE(plim.awaitLine("image\twaveform.badge.mic\tPlim Ready"));
    EXPECT_TRUE(probe->shownWindowsOf(plim.pid(), trayPid).empty())
        << "no window and no taskbar entry of its own";

    const QImage drawn = grab(display, *icon);
    ASSERT_FALSE(drawn.isNull());
    // One pixel 4 px left of the icon, at its vertical center, is taken as the panel's colour.
    const QColor panel = grab(display, {icon->x - 4, icon->centerY(), 1, 1}).pixelColor(0, 0);
    int differing = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor c = drawn.pixelColor(x, y);
            // A pixel counts when the summed RGB difference exceeds 120, e.g. differences 50, 40,
            // 40 give 130 and count, while 40, 40, 40 give 120 and do not.
            differing += std::abs(c.red() - panel.red()) + std::abs(c.green() - panel.green()) +
                             std::abs(c.blue() - panel.blue()) >
                         120;
        }
    }
    // More than a fifth of the pixels must differ: for a 22×22 icon, 484 / 5 = 96, so at least 97.
    EXPECT_GT(differing, drawn.width() * drawn.height() / 5) << "the icon is drawn in the tray";
    screenshot(display, "tray.png", trayCorner(*icon));
    screenshot(display, "tray-desktop.png", {0, 0, 1280, 800});

    // A left click leaves idle: the tooltip changes.
    const std::size_t beforeClick = plim.lines().size();
    // Button 1 is the left button; button 3, used for the menu, is the right.
    click(display, *icon, 1);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto tips = toolTips(plim, beforeClick);
            return !tips.empty() && tips.front() != "Plim: Ready";
        },
        5s))
        << "a left click did not leave idle";
    EXPECT_EQ(toolTips(plim, beforeClick).front(), "Plim: Preparing");
    // The screenshot is taken only if a second status follows within 5 s; without one this step is
    // skipped rather than failed.
    if (waitUntil([&] { return toolTips(plim, beforeClick).size() > 1; }, 5s)) {
        runFor(200ms);
        screenshot(display, "tray-after-left-click.png", trayCorner(*icon));
    }
    // Set up as it is, Plim records: a second click stops it. Whatever that dictation meets
    // then, the item comes back to rest.
    if (waitUntil(
            [&] {
                const auto tips = toolTips(plim, beforeClick);
                return !tips.empty() && tips.back() == "Plim: Recording";
            },
            5s)) {
        click(display, *icon, 1);
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto tips = toolTips(plim, beforeClick);
            // `size() > 1` keeps the first post-click status from satisfying this, so Ready must
            // come back after Preparing.
            return tips.size() > 1 && tips.back() == "Plim: Ready";
        },
        15s))
        << "never back to Ready; last lines: " << plim.lines().back().toStdString();

    // Resting the pointer on the icon shows the tooltip.
    run(display, "xdotool", {"mousemove", "600", "300"});
    ASSERT_EQ(run(display, "xdotool",
                  {"mousemove", QString::number(icon->centerX()), QString::number(icon->centerY()),
                   "mousemove_relative", "1", "1"}),
              0);
    std::optional<ShownWindow> tip;
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto& w : probe->shownWindowsOf(plim.pid(), trayPid)) {
                // Override-redirect windows are the unmanaged popups; the last one found is kept.
                if (w.overrideRedirect) tip = w;
            }
            return tip.has_value();
        },
        5s))
        << "no tooltip appeared";
    if (tip) {
        runFor(300ms);
        screenshot(display, "tooltip.png", around(unite(tip->rect, *icon), 20));
    }
    run(display, "xdotool", {"mousemove", "600", "300"});
    // The result is ignored, but waiting keeps a lingering tooltip from being taken for the menu
    // popup below.
    waitUntil([&] { return probe->shownWindowsOf(plim.pid(), trayPid).empty(); }, 3s);

    // A right click opens the menu at the icon, and changes nothing.
    const std::size_t beforeMenu = plim.lines().size();
    click(display, *icon, 3);
    ASSERT_TRUE(plim.awaitLine("menu-open", beforeMenu, 5s));
    // Gives the item lines time to follow `menu-open`; `lastMenu` is checked for exactly four
    // items right after.
    waitUntil([&] { return plim.lines().size() >= beforeMenu + 5; }, 2s);
    const auto menu = lastMenu(plim);
    ASSERT_EQ(menu.size(), 4u);
    EXPECT_EQ(menu[0].title, "Ready");
    EXPECT_FALSE(menu[0].enabled);
    // `"-"` is how a separator item appears in the trace.
    EXPECT_EQ(menu[1].title, "-");
    EXPECT_EQ(menu[2].title, QString::fromUtf8("Settings\u2026"));
    EXPECT_EQ(menu[2].shortcut, "Ctrl+,");
    EXPECT_EQ(menu[3].title, "Quit Plim");
    EXPECT_EQ(menu[3].shortcut, "Ctrl+Q");
    EXPECT_TRUE(toolTips(plim, beforeMenu).empty()) << "opening the menu changes nothing";

    // The menu really is on screen, next to the icon.
    std::optional<ShownWindow> popup;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& w : probe->shownWindowsOf(plim.pid(), trayPid)) {
                // The popup must be at least as wide as the Quit item it contains, which tells it
                // apart from narrower override-redirect windows.
                if (w.overrideRedirect && w.rect.width >= menu[3].rect.width) popup = w;
            }
            return popup.has_value();
        },
        5s));
    // The popup's vertical span must contain the Quit item's rectangle, so the program's item
    // coordinates match the screen.
    EXPECT_LE(popup->rect.y, menu[3].rect.y);
    EXPECT_GE(popup->rect.y + popup->rect.height, menu[3].rect.y + menu[3].rect.height);
    // E.g. an icon at y 770 and a popup bottom at 768 differ by 2 and pass; 4 or more fails.
    EXPECT_LT(std::abs(popup->rect.y + popup->rect.height - icon->y), 4)
        << "a tray at the bottom edge gets its menu right above the icon";
    runFor(300ms);
    screenshot(display, "menu.png", around(unite(popup->rect, *icon), 40));

    // Choosing "Quit Plim" ends the process with exit code 0.
    click(display, menu[3].rect, 1);
    ASSERT_TRUE(waitUntil([&] { return !plim.running(); }, 5s)) << "still running after Quit";
    // `NormalExit` rules out a kill by signal; together with code 0 the quit was orderly.
    EXPECT_EQ(plim.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(plim.process().exitCode(), 0);
}

// ---- started before any tray host exists, on a display of the test's own

class BeforeTheTray : public ::testing::Test {
protected:
    // With `-displayfd 1`, Xvfb picks a free display and writes its number to stdout, which is
    // read as the first line. The private bus address in `environment` makes notifications reach
    // the test's fake service. The final assert ensures each test starts without a tray host.
    void SetUp() override {
        ensureApplication(false);
        xvfb = std::make_unique<Child>(
            "Xvfb",
            QStringList{"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
            QProcessEnvironment::systemEnvironment());
        auto number = xvfb->awaitLine("", 0, 10s);
        ASSERT_TRUE(number) << "Xvfb gave no display number";
        display = ":" + number->trimmed();
        probe = std::make_unique<X11Probe>(display.toStdString());
        environment = environmentFor(display);
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.qAddress());
        windowManager = std::make_unique<Child>("openbox", QStringList{}, environment);
        ASSERT_TRUE(waitUntil([&] { return probe->windowManagerPresent(); }));
        ASSERT_FALSE(probe->trayHostPresent());
    }
    // Members never started stay empty, and `reset()` on an empty pointer does nothing.
    void TearDown() override {
        // Stopped in the reverse order of their start, each by its own process id.
        plim.reset();
        tray.reset();
        windowManager.reset();
        probe.reset();
        xvfb.reset();
    }

    void startPlim() { plim = std::make_unique<Child>(PLIM_BINARY, QStringList{}, environment); }
    // A 200×32 panel at the bottom-right edge. An assert failing here returns only from this
    // helper, and the calling test goes on.
    void startTray() {
        tray = std::make_unique<Child>(
            "trayer",
            QStringList{"--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width",
                        "200", "--heighttype", "pixel", "--height", "32", "--transparent", "false"},
            environment);
        ASSERT_TRUE(waitUntil([&] { return probe->trayHostPresent(); }));
    }
    // Needs both `plim` and `tray` started.
    std::optional<ScreenRect> docked() { return probe->dockedWindowOf(plim->pid(), tray->pid()); }

    // Declared first, so it is destroyed after every child that was given its address.
    QtPrivateBus bus;
    QString display;
    QProcessEnvironment environment;
    std::unique_ptr<Child> xvfb, windowManager, tray, plim;
    std::unique_ptr<X11Probe> probe;
};

TEST_F(BeforeTheTray, TheUserIsNotifiedOnceAndTheIconDocksWhenAHostAppears) {
    // `Notify` is answered with id 7; every other call gets an empty reply. The test later expects
    // `CloseNotification` with that same id.
    FakeService notifications(bus.connect("notification-server"), "org.freedesktop.Notifications",
                              "/org/freedesktop/Notifications",
                              [](const QDBusMessage& call, const QDBusConnection& peer) {
                                  if (call.member() == "Notify") {
                                      peer.send(call.createReply(QVariant(uint(7))));
                                  } else {
                                      peer.send(call.createReply());
                                  }
                              });
    startPlim();
    ASSERT_TRUE(waitUntil([&] { return !notifications.callsOf("Notify").empty(); }, 15s))
        << "no one was told that the icon cannot be shown";
    EXPECT_TRUE(plim->running()) << "it keeps running without a tray";
    const auto notify = notifications.callsOf("Notify").front().arguments();
    EXPECT_EQ(notify.at(0).toString(), "Plim");
    // In the Notifications interface, argument 0 is the application name and argument 3 the
    // summary.
    EXPECT_EQ(notify.at(3).toString(), "Plim is running, but its icon has no place to show");

    startTray();
    std::optional<ScreenRect> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = docked()).has_value(); }, 10s))
        << "the icon did not dock in the tray that appeared";
    ASSERT_TRUE(waitUntil([&] { return !notifications.callsOf("CloseNotification").empty(); }, 5s))
        << "the notice was not taken back";
    EXPECT_EQ(notifications.callsOf("CloseNotification").front().arguments().at(0).toUInt(), 7u);
    // Still one `Notify` after the icon docked: the user was told once.
    EXPECT_EQ(notifications.callsOf("Notify").size(), 1u);
    // Once laid out, X shows the icon where the program says it is.
    ASSERT_TRUE(waitUntil([&] { return (icon = docked()) && icon == lastDocked(*plim); }))
        << "the icon never settled where the program says it is";
    screenshot(display, "tray-after-late-host.png", trayCorner(*icon));
}

TEST_F(BeforeTheTray, WithoutANotificationServiceASmallWindowTellsTheUser) {
    // No fake notification service is registered on the private bus in this test.
    startPlim();
    std::optional<ShownWindow> window;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& w : probe->shownWindowsOf(plim->pid(), -1)) {
                // Only managed windows wider than 100 px count as the notice.
                if (!w.overrideRedirect && w.rect.width > 100) window = w;
            }
            return window.has_value();
        },
        15s))
        << "no window told the user";
    EXPECT_EQ(window->name, "Plim");
    runFor(300ms);
    screenshot(display, "no-tray-notice.png", around(window->rect, 30));

    startTray();
    ASSERT_TRUE(waitUntil([&] { return docked().has_value(); }, 10s));
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto& w : probe->shownWindowsOf(plim->pid(), tray->pid())) {
                // Returning false keeps waiting while such a window is still shown.
                if (!w.overrideRedirect && w.rect.width > 100) return false;
            }
            return true;
        },
        5s))
        << "the notice window stayed after the icon docked";
}

// ---- without any graphical session

TEST(WithoutADesktop, TheProgramAndScriptsRunSaySoAndFail) {
    // With neither display variable set, both the binary and the `run` script must exit non-zero
    // and print the message on stderr, each within 20 s.
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    for (const QString& program : {QString(PLIM_BINARY), QString(PLIM_SOURCE_DIR "/scripts/run")}) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, {});
        ASSERT_TRUE(process.waitForFinished(20000)) << program.toStdString();
        EXPECT_NE(process.exitCode(), 0) << program.toStdString();
        EXPECT_TRUE(QString::fromUtf8(process.readAllStandardError())
                        .contains("needs a graphical desktop session"))
            << program.toStdString();
    }
}

}  // namespace
}  // namespace plim::test

namespace plim::test {
namespace {

// ---- installation

TEST(Installation, PutsTheProgramItsDesktopEntryAndItsIconsWhereDesktopsLook) {
    // The temporary prefix and everything installed into it are removed when `prefix` goes out of
    // scope.
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    QProcess install;
    install.start("cmake", {"--install", PLIM_BUILD_DIR, "--prefix", prefix.path()});
    ASSERT_TRUE(install.waitForFinished(60000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    const QDir root(prefix.path());
    // `bin/plim` is the command users run; the program itself sits under `lib/plim`.
    EXPECT_TRUE(QFileInfo(root.filePath("bin/plim")).isExecutable());
    // The program, where the command starts it, and the recorder's module where the program
    // looks for it.
    const QString program = root.filePath("lib/plim/plim");
    EXPECT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
    const auto module =
        linux_desktop::ModuleCaptureDeviceFactory::besideProgram(program.toStdString());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(module.string())).isFile()) << module;
    // The installed command finds the installed program: following the status of a Plim on a
    // bus that cannot be reached is the program's own answer, not a failure to start it.
    QProcess follow;
    QProcessEnvironment unreachable = QProcessEnvironment::systemEnvironment();
    unreachable.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/plim-test-bus");
    follow.setProcessEnvironment(unreachable);
    follow.start(root.filePath("bin/plim"), {"status", "--follow"});
    ASSERT_TRUE(follow.waitForFinished(30000));
    // The exact comparison includes the trailing newline, so any other stderr output fails.
    EXPECT_EQ(follow.exitCode(), 1);
    EXPECT_EQ(follow.readAllStandardError().toStdString(),
              "Plim is not running in this session.\n");
    QFile entry(root.filePath("share/applications/io.plim.Plim.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    // Lines are matched whole, so `Name=Plim Beta` would not satisfy `Name=Plim`.
    const QStringList lines = QString::fromUtf8(entry.readAll()).split('\n');
    for (const char* line : {"[Desktop Entry]", "Type=Application", "Name=Plim", "Exec=plim",
                             "Icon=io.plim.Plim", "Terminal=false"}) {
        EXPECT_TRUE(lines.contains(line)) << line;
    }
    EXPECT_TRUE(root.exists("share/icons/hicolor/scalable/apps/io.plim.Plim.svg"))
        << "the entry's icon";
    // Status icons are named `plim-<symbol>.svg`; `waveform.badge.mic` is the image the idle tray
    // shows in the first test.
    for (const char* symbol : {"waveform.badge.mic", "mic.and.signal.meter", "waveform.circle",
                               "checkmark.circle.fill", "exclamationmark.triangle.fill"}) {
        EXPECT_TRUE(
            root.exists(QString("share/icons/hicolor/scalable/status/plim-%1.svg").arg(symbol)))
            << symbol;
    }
}

}  // namespace
}  // namespace plim::test
