#include "platform/linux/insertion/X11Workspace.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/linux/common/DesktopSession.hpp"
// Last: Xlib's macros would clash with the headers above.
#include "platform/linux/common/X11Display.hpp"

namespace plim::linux_desktop {

bool activeWindowReportIsFinal(ActiveWindowReport report, bool waylandSession) {
    switch (report) {
        case ActiveWindowReport::window:
            return true;
        case ActiveWindowReport::none:
            return !waylandSession;
        case ActiveWindowReport::unavailable:
            return false;
    }
    return false;
}

X11Workspace::X11Workspace(FrontmostFallback fallback)
    : display_(std::make_unique<X11Display>()), fallback_(std::move(fallback)) {}

X11Workspace::~X11Workspace() = default;

ActiveWindowReport X11Workspace::readActiveWindow(unsigned long& window) {
    if (!*display_) return ActiveWindowReport::unavailable;
    const Window root = display_->root();
    // A window manager that has quit leaves its properties behind, but not the window it
    // names itself by.
    if (const auto check = display_->firstOfProperty(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
        check &&
        display_->firstOfProperty(*check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) != check) {
        return ActiveWindowReport::unavailable;
    }
    const auto active = display_->firstOfProperty(root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active) return ActiveWindowReport::unavailable;
    if (*active == 0) return ActiveWindowReport::none;
    window = *active;
    return ActiveWindowReport::window;
}

std::optional<std::int32_t> X11Workspace::frontmostApplication() {
    unsigned long active = 0;
    const ActiveWindowReport report = readActiveWindow(active);
    if (report == ActiveWindowReport::window) {
        const auto pid = display_->firstOfProperty(active, "_NET_WM_PID", XA_CARDINAL);
        if (!pid || *pid == 0) return std::nullopt;
        return static_cast<std::int32_t>(*pid);
    }
    if (activeWindowReportIsFinal(report, DesktopSession::current().wayland) || !fallback_) {
        return std::nullopt;
    }
    return fallback_();
}

bool X11Workspace::isRunning(std::int32_t pid) {
    if (pid <= 0) return false;
    // A process that has exited but was not yet reaped still answers signals; its state in
    // /proc tells it apart. The state follows the parenthesised command name.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    return state != 'Z' && state != 'X' && state != 'x';
}

void X11Workspace::activate(std::int32_t pid) {
    unsigned long active = 0;
    // Nobody to ask: the application stays where it is, and the check that follows decides.
    if (readActiveWindow(active) == ActiveWindowReport::unavailable) return;
    // Re-activating the active window is not harmless: some toolkits select a whole entry's
    // text when its window gains focus, and a replacement would then overwrite it.
    if (frontmostApplication() == pid) return;
    auto windows = display_->property(display_->root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    if (windows.empty())
        windows = display_->property(display_->root(), "_NET_CLIENT_LIST", XA_WINDOW);
    // The stacking list runs bottom to top: the application's uppermost window is the one
    // the user last saw.
    Window target = 0;
    for (auto it = windows.rbegin(); it != windows.rend() && target == 0; ++it) {
        if (display_->firstOfProperty(*it, "_NET_WM_PID", XA_CARDINAL) ==
            static_cast<unsigned long>(pid)) {
            target = *it;
        }
    }
    if (target == 0) return;
    Display* display = display_->get();
    X11ErrorTrap trap(display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = display_->atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source indication: a pager, which window managers obey
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    XSendEvent(display, display_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XFlush(display);
}

}  // namespace plim::linux_desktop
