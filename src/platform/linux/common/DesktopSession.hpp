#pragma once

#include <string>

namespace plim::linux_desktop {

// What kind of graphical session this process runs in, read from the environment the session
// manager set. The composition root reads it once and hands it to every adapter that behaves
// differently on Wayland; no adapter reads the environment itself.
struct DesktopSession {
    static constexpr const char* notGraphicalMessage =
        "Plim needs a graphical desktop session: neither DISPLAY nor WAYLAND_DISPLAY is set.";

    // An X server is reachable through DISPLAY (the session's own, or XWayland's).
    bool x11Display = false;
    // A Wayland compositor is reachable through WAYLAND_DISPLAY.
    bool waylandDisplay = false;
    // The session is a Wayland one: its native windows are not X11 clients, even when an
    // XWayland server answers on DISPLAY.
    bool wayland = false;
    // The desktop's own names for itself, colon-separated, most specific first ("ubuntu:GNOME",
    // "KDE", "sway"); empty when the session does not say. Picks the settings pages a sentence
    // or a menu item sends the user to.
    std::string desktopNames;

    bool graphical() const { return x11Display || waylandDisplay; }
    // Our own windows (the panel, menus, settings) go to XWayland in a Wayland session that
    // has it: there the panel can place itself at the bottom of the screen and stay above
    // the others without taking the focus, which a plain Wayland window cannot.
    bool ownWindowsOnXWayland() const { return wayland && x11Display; }

    static DesktopSession current();
};

}  // namespace plim::linux_desktop
