// Plim on KDE Plasma on Wayland (run inside scripts/kde-session): KWin on its virtual backend
// with XWayland, Plasma's shell as the tray host. A dictation started by the toggle command, by
// a shortcut set as Plasma's settings set one, and by a click on the tray's icon reaches native
// and XWayland fields; a right click on the icon opens Plim's menu, drawn by Plasma.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtGlobal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "hud/RecordingHUD.hpp"
#include "insertion/FocusInjector.hpp"
#include "platform/linux/common/DesktopSession.hpp"
#include "platform/linux/common/QtMainLoop.hpp"
#include "platform/linux/hud/QtHUDPanel.hpp"
#include "platform/linux/insertion/LinuxInsertionPorts.hpp"
#include "platform/linux/insertion/WaylandPasteboard.hpp"
#include "support/DesktopHarness.hpp"
#include "support/InsertAndWait.hpp"
#include "support/PlimOnDesktop.hpp"
#include "support/PortalRemoteDesktop.hpp"
#include "support/QtTestSupport.hpp"
#include "support/Skip.hpp"
#include "support/StatusNotifierHost.hpp"

namespace plim {
namespace {

using namespace test;

bool inPlasma() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return desktop && std::string(desktop) == "KDE" && std::getenv("WAYLAND_DISPLAY");
}

// The item registers with the watcher Plasma's tray hosts, and the host's click starts a
// dictation.
TEST(PlasmaTray, TheItemRegistersWithPlasmasTrayAndAnswersItsCalls) {
    PLIM_SKIP_UNLESS(inPlasma(), "needs the Plasma session: scripts/kde-session -- ctest ...");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    test::ensureApplication(false);
    itemRegistersAndAnswersTheHost(PLIM_BINARY);
}

// KWin offers the clipboard-manager protocol: a program without any window (as a tray program
// is) sets the clipboard, and another Wayland program reads it. (KWin hands the clipboard to
// XWayland only while an X11 window has the focus: measured, an X11 reader without it sees
// nothing.)
TEST(KWinClipboard, WhatWeCopyWithoutFocusIsReadByAnotherWaylandProgram) {
    PLIM_SKIP_UNLESS(inPlasma(), "needs the Plasma session: scripts/kde-session -- ctest ...");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    test::ensureApplication(false);
    linux_desktop::WaylandPasteboard pasteboard{linux_desktop::DesktopSession::current()};
    ASSERT_TRUE(pasteboard.available()) << "KWin 5.27 offers data control";
    pasteboard.setString("dictated \xe2\x9c\x93");
    EXPECT_TRUE(waitUntil(
        [&] {
            return runCommand({"wl-paste", "--no-newline"}) == "dictated \xe2\x9c\x93";
        },
        5s));
}

// Our insertion ports in the Plasma session, and focus capture through them.
class PlasmaDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        PLIM_SKIP_UNLESS(inPlasma(), "needs the Plasma session: scripts/kde-session -- ctest ...");
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        test::ensureApplication(false);
        ports = std::make_unique<linux_desktop::LinuxInsertionPorts>(
            linux_desktop::DesktopSession::current());
        injector = std::make_unique<FocusInjector>(loop, ports->ports());
        ASSERT_TRUE(injector->requestAccessibilityTrust());
    }

    static std::unique_ptr<ChildProcess> start(const FieldsWindow& window) {
        return startFieldsWindow(window, PLIM_GTK_FIELDS, PLIM_GTK4_FIELDS, PLIM_QT_FIELDS);
    }
    // KWin gives a new window the focus: the field is focused in it, the window not raised.
    std::optional<FocusTarget> focus(ChildProcess& app, const std::string& field,
                                     bool secure = false) {
        return focusField(app, field, ports->workspace, *injector, secure, /*raise=*/false);
    }
    // Where Plasma's shell says it shows Plim's icon: its accessible button "Plim", inside its
    // 44 px panel at the bottom of the 1280 x 800 screen.
    static std::optional<ScreenRect> iconInTheTray() {
        const auto icon = placeReportedBy(
            {"/usr/bin/python3", PLIM_ANSWER_DIALOG, "plasmashell", "Plim", "--locate"}, 30s);
        EXPECT_TRUE(!icon || (icon->x >= 0 && icon->x + icon->width <= 1280 &&
                              icon->y >= 800 - 44 && icon->y + icon->height <= 800))
            << "at " << icon->x << " " << icon->y << " " << icon->width << " " << icon->height;
        return icon;
    }

    linux_desktop::QtMainLoop loop;
    std::unique_ptr<linux_desktop::LinuxInsertionPorts> ports;
    std::unique_ptr<FocusInjector> injector;
};

// `plim toggle` (what a shortcut set in Plasma's settings runs) dictates into native Qt, GTK 3
// and GTK 4 fields and into an XWayland one: focus capture finds the field KWin gave the focus, and
// the text goes in.
TEST_F(PlasmaDesktop, TheToggleCommandDictatesIntoNativeAndXWaylandFields) {
    QTemporaryDir scratch;
    PlimOnDesktop plim(PLIM_BINARY, scratch.path());
    toggleDictatesInto(plim, scratch.path(),
                       {{"qt", true}, {"gtk", true}, {"gtk4", true}, {"gtk", false}}, start,
                       [&](ChildProcess& app) { return focus(app, "text").has_value(); });
}

// The portal's keyboard on Plasma, which grants it without asking: a native field without
// editable text gets the paste keystroke, and the user's clipboard comes back.
TEST_F(PlasmaDesktop, ThePortalsKeyboardPastesIntoANativeWindow) {
    auto gtk = start({"gtk", true});
    ASSERT_TRUE(focus(*gtk, "text"));
    ports->clipboard().setString("the user's own");
    auto target = focus(*gtk, "paste");
    ASSERT_TRUE(target);

    QTemporaryDir scratch;
    linux_desktop::RemoteDesktopKeyEvents portal(
        QDBusConnection::sessionBus(), scratch.path().toStdString() + "/remote-desktop-token",
        ports->afterClipboardTaken());
    EXPECT_FALSE(portal.reachesFrontmostWindow()) << "the first look starts the session";
    ASSERT_TRUE(waitUntil(
        [&] { return portal.state() == linux_desktop::RemoteDesktopKeyEvents::State::running; },
        10s));
    FocusInjector through(loop,
                          {ports->accessibility, ports->workspace, ports->clipboard(), portal});
    EXPECT_EQ(insertAndWait(through, "pasted words", *target), InjectionResult::inserted());
    pasteArrivedAndClipboardCameBack(*gtk, "pasted words", "the user's own");
}

// The panel on KWin: the same XWayland window at the bottom centre, above Plasma's 44 px panel,
// never taking the focus from a native field: a key typed on the portal's keyboard while it shows
// reaches the field.
TEST_F(PlasmaDesktop, ThePanelShowsAtTheBottomCentreAndTheFieldKeepsTheFocus) {
    auto gtk = start({"gtk", true});
    ASSERT_TRUE(focus(*gtk, "text"));
    QTemporaryDir scratch;
    linux_desktop::RemoteDesktopKeyEvents keyboard(
        QDBusConnection::sessionBus(), scratch.path().toStdString() + "/remote-desktop-token");
    keyboard.reachesFrontmostWindow();
    ASSERT_TRUE(waitUntil(
        [&] { return keyboard.state() == linux_desktop::RemoteDesktopKeyEvents::State::running; },
        10s));
    auto hud = linux_desktop::makeQtHUDFactory(loop, ports->session)([] { return 0.5; }, [] {});
    hud->show();
    expectPanelAtBottomCentre(
        dynamic_cast<linux_desktop::QtHUDPanel&>(dynamic_cast<RecordingHUD&>(*hud).panel())
            .window(),
        800 - 44 - 56 - 58);
    EXPECT_EQ(ports->workspace.frontmostApplication(), gtk->pid());
    ASSERT_TRUE(keyboard.send({Key::v, {}}));
    EXPECT_TRUE(waitUntil([&] { return fieldText(*gtk, "text") == "v"; }, 5s))
        << fieldText(*gtk, "text");
}

// What Plasma 5.27's Shortcuts settings do for "Add New > Command or Script" and a key set on
// it: a desktop file named after the command's program in the user's applications folder,
// marked as a command's shortcut; the global-shortcut service (inside KWin on Wayland) made to
// read it by registering and dropping an action without a name; then, on Apply, the keys set on
// the file's launch action. True once the service lists the keys for it.
bool bindCommandAsPlasmasSettingsDo(const std::string& program, const std::string& arguments,
                                    int keys) {
    const std::string command = program + " " + arguments;
    const std::string name = QFileInfo(QString::fromStdString(program)).fileName().toStdString();
    const std::string component = name + ".desktop";
    const std::string folder = std::string(std::getenv("XDG_DATA_HOME")) + "/applications";
    runCommand({"mkdir", "-p", folder});
    std::ofstream(folder + "/" + component)
        << "[Desktop Entry]\nExec=" << command << "\nName=" << command
        << "\nNoDisplay=true\nStartupNotify=false\nType=Application\n"
           "X-KDE-GlobalAccel-CommandShortcut=true\n";
    const auto accel = [](const std::string& method, const std::vector<std::string>& rest) {
        std::vector<std::string> call{"gdbus",
                                      "call",
                                      "--session",
                                      "--dest",
                                      "org.kde.kglobalaccel",
                                      "--object-path",
                                      "/kglobalaccel",
                                      "--method",
                                      "org.kde.KGlobalAccel." + method};
        call.insert(call.end(), rest.begin(), rest.end());
        return runCommand(call);
    };
    // An action id: component, action, and their names as the settings show them.
    const auto actionId = [&](const std::string& action, const std::string& actionName) {
        return "['" + component + "', '" + action + "', '" + name + " " + arguments + "', '" +
               actionName + "']";
    };
    accel("doRegister", {actionId("", "")});
    accel("unRegister", {actionId("", "")});
    accel("setForeignShortcutKeys",
          {actionId("_launch", command), "[([" + std::to_string(keys) + ", 0, 0, 0],)]"});
    const std::string listed =
        runCommand({"gdbus", "call", "--session", "--dest", "org.kde.kglobalaccel", "--object-path",
                    "/component/" + name + "_desktop", "--method",
                    "org.kde.kglobalaccel.Component.allShortcutInfos"});
    return listed.find("'_launch'") != std::string::npos &&
           listed.find("[" + std::to_string(keys) + "]") != std::string::npos;
}

constexpr uint superL = 0xffeb, altL = 0xffe9, d = 0x64;

// The README's way on Plasma, whose shortcuts portal binds nothing for Plim: Meta+Alt+D set to
// run `plim toggle` as Plasma's settings set it, pressed on the portal's keyboard, which KWin's
// global shortcuts take for the user's. It dictates into a native Qt field, and into a native
// GTK password field it gives the copy only.
TEST_F(PlasmaDesktop, AShortcutSetInPlasmasSettingsDictatesAndAPasswordFieldGetsACopyOnly) {
    ASSERT_TRUE(bindCommandAsPlasmasSettingsDo(PLIM_BINARY, "toggle",
                                               (Qt::META | Qt::ALT | Qt::Key_D).toCombined()))
        << "KWin's global-shortcut service did not take the binding";
    PortalRemoteDesktop hands;
    ASSERT_TRUE(hands) << "the portal gave no keyboard and pointer";
    QTemporaryDir scratch;
    PlimOnDesktop plim(PLIM_BINARY, scratch.path());
    shortcutDictatesAndAPasswordFieldGetsACopyOnly(
        plim, scratch.path(),
        [&] {
            hands.chord({superL, altL, d});
        },
        start,
        [&](ChildProcess& app, const std::string& field, bool secure) {
            return focus(app, field, secure).has_value();
        });
}

// A click of the mouse on Plim's icon in Plasma's system tray, where Plasma's shell says it
// shows it: it starts a dictation, a second click stops it, and the text reaches the native
// field in front, which the click on the panel did not take the focus from.
TEST_F(PlasmaDesktop, AClickOnTheTraysIconStartsADictationAndASecondStopsIt) {
    QTemporaryDir scratch;
    PlimOnDesktop plim(PLIM_BINARY, scratch.path());
    ASSERT_TRUE(plim.endpoint.ready()) << "the speech server did not start";
    const auto icon = iconInTheTray();
    ASSERT_TRUE(icon);
    PortalRemoteDesktop hands;
    ASSERT_TRUE(hands) << "the portal gave no keyboard and pointer";
    hands.pointTo(icon->centerX(), icon->centerY());

    auto qt = start({"qt", true});
    ASSERT_TRUE(focus(*qt, "text"));
    EXPECT_EQ(plim.dictate([&] { hands.click(); }, scratch.path(), "good morning everyone"),
              "tooltip\tPlim: Done");
    EXPECT_TRUE(waitUntil([&] { return fieldText(*qt, "text") == "good morning everyone"; }, 5s))
        << fieldText(*qt, "text");
}

// A right click on Plim's icon opens the menu Plasma's tray draws from the one Plim exports:
// Plasma's shell shows Plim's entries, and a click of the mouse on "Quit Plim" there ends Plim.
TEST_F(PlasmaDesktop, ARightClickOnTheTraysIconShowsPlimsMenuAndItsEntriesWork) {
    QTemporaryDir scratch;
    PlimOnDesktop plim(PLIM_BINARY, scratch.path());
    const auto icon = iconInTheTray();
    ASSERT_TRUE(icon);
    PortalRemoteDesktop hands;
    ASSERT_TRUE(hands) << "the portal gave no keyboard and pointer";
    ChildProcess menu({"/usr/bin/python3", PLIM_MENU_ENTRIES, "plasmashell"}, false);
    ASSERT_TRUE(menu.expectLine("listening", 20s)) << menu.readAll();
    hands.pointTo(icon->centerX(), icon->centerY());
    hands.click(PortalRemoteDesktop::rightButton);

    // Each entry as the shell shows it, in order.
    std::vector<std::string> shown;
    std::map<std::string, ScreenRect> places;
    std::string lines;
    for (auto line = menu.readLine(30s); line && *line != "done"; line = menu.readLine(5s)) {
        lines += *line + "\n";
        const auto place = placeIn(*line);
        ASSERT_TRUE(line->starts_with("entry ") && place) << *line << menu.readAll();
        const std::string name = line->substr(6, line->rfind(" at ") - 6);
        shown.push_back(name);
        places[name] = *place;
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"Ready", "Settings\u2026", "Quit Plim"}));
    ASSERT_TRUE(places.contains("Quit Plim"));
    // Qt tells the entries' places as the menu shows, before the compositor draws it: a click
    // then lands on what lies below and leaves the menu open (measured: a click 100 ms after the
    // entries stood still was lost in 4 of 5 runs, none after a second). As a user does, the
    // entry is clicked again while the menu stays and Plim runs.
    hands.pointTo(places["Quit Plim"].centerX(), places["Quit Plim"].centerY());
    int clicks = 0, exitCode = -1;
    while (plim.process->pid() > 0 && clicks < 5) {
        hands.click();
        ++clicks;
        exitCode = plim.process->wait(clicks < 5 ? 1s : 10s);
    }
    EXPECT_EQ(exitCode, 0) << "Plim did not quit from Plasma's menu after " << clicks
                           << " clicks on:\n"
                           << lines;
}

}  // namespace
}  // namespace plim
