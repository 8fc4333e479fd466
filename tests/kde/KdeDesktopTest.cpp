// Plim on KDE Plasma on Wayland (run inside scripts/kde-session): KWin on its virtual backend
// with XWayland, Plasma's shell as the tray host. A dictation started by the toggle command
// reaches native and XWayland fields.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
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
    std::optional<FocusTarget> focus(ChildProcess& app, const std::string& field) {
        return focusField(app, field, ports->workspace, *injector, false, /*raise=*/false);
    }

    linux_desktop::QtMainLoop loop;
    std::unique_ptr<linux_desktop::LinuxInsertionPorts> ports;
    std::unique_ptr<FocusInjector> injector;
};

// `plim toggle` (what a shortcut set in Plasma's settings runs) dictates into native Qt and
// GTK fields and into an XWayland one: focus capture finds the field KWin gave the focus, and
// the text goes in.
TEST_F(PlasmaDesktop, TheToggleCommandDictatesIntoNativeAndXWaylandFields) {
    QTemporaryDir scratch;
    PlimOnDesktop plim(PLIM_BINARY, scratch.path());
    toggleDictatesInto(plim, scratch.path(), {{"qt", true}, {"gtk", true}, {"gtk", false}}, start,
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

}  // namespace
}  // namespace plim
