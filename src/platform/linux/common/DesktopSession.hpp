#pragma once

namespace plim::linux_desktop {

// What kind of graphical session this process runs in, read once from the environment the
// session manager set. Every adapter that behaves differently on Wayland asks here.
struct DesktopSession {
    // An X server is reachable through DISPLAY (the session's own, or XWayland's).
    bool x11Display = false;
    // A Wayland compositor is reachable through WAYLAND_DISPLAY.
    bool waylandDisplay = false;
    // The session is a Wayland one: its native windows are not X11 clients, even when an
    // XWayland server answers on DISPLAY.
    bool wayland = false;

    bool graphical() const { return x11Display || waylandDisplay; }

    static DesktopSession current();
};

}  // namespace plim::linux_desktop
