/*
 * Builds a DesktopSession from the environment alone, each time current() is called; nothing is
 * cached.
 */
#include "platform/linux/common/DesktopSession.hpp"

#include <cstdlib>
#include <string_view>

namespace plim::linux_desktop {

namespace {

// An empty value counts as unset, so an exported but empty DISPLAY gives no X display.
bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

DesktopSession DesktopSession::current() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    DesktopSession session;
    session.x11Display = isSet("DISPLAY");
    session.waylandDisplay = isSet("WAYLAND_DISPLAY");
    if (const char* names = std::getenv("XDG_CURRENT_DESKTOP")) session.desktopNames = names;
    // Either a reachable compositor or XDG_SESSION_TYPE=wayland makes the session a Wayland one.
    session.wayland =
        session.waylandDisplay || (type != nullptr && std::string_view(type) == "wayland");
    return session;
}

}  // namespace plim::linux_desktop
