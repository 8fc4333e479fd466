// Plim on KDE Plasma on Wayland (run inside scripts/kde-session): KWin on its virtual backend
// with XWayland, Plasma's shell as the tray host.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/linux/common/DesktopSession.hpp"
#include "platform/linux/insertion/WaylandPasteboard.hpp"
#include "support/DesktopHarness.hpp"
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

}  // namespace
}  // namespace plim
