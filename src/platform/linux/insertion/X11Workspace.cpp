#include "platform/linux/insertion/X11Workspace.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

// Last: Xlib's macros would clash with the headers above.
#include "platform/linux/common/X11Display.hpp"
// After X11Display.hpp: needs Xlib's types.
#include <X11/extensions/XRes.h>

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

X11Workspace::X11Workspace(DesktopSession session, FrontmostFallback fallback)
    : session_(session), display_(std::make_unique<X11Display>()), fallback_(std::move(fallback)) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Client ids (the pid among them) came with version 1.2.
    hasXRes_ = *display_ && XResQueryExtension(display_->get(), &eventBase, &errorBase) &&
               XResQueryVersion(display_->get(), &major, &minor) &&
               (major > 1 || (major == 1 && minor >= 2));
}

std::optional<std::int32_t> X11Workspace::pidOfWindow(unsigned long window) {
    if (!hasXRes_) {
        const auto pid = display_->firstOfProperty(window, "_NET_WM_PID", XA_CARDINAL);
        if (!pid || *pid == 0) return std::nullopt;
        return static_cast<std::int32_t>(*pid);
    }
    Display* display = display_->get();
    X11ErrorTrap trap(display);
    XResClientIdSpec spec{static_cast<XID>(window), XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    std::optional<std::int32_t> found;
    if (XResQueryClientIds(display, 1, &spec, &count, &ids) == Success) {
        for (long i = 0; i < count && !found; ++i) {
            const pid_t pid = XResGetClientPid(&ids[i]);
            if (pid > 0) found = static_cast<std::int32_t>(pid);
        }
        XResClientIdsDestroy(count, ids);
    }
    // A client the server cannot name a process for (one on another machine) has no pid
    // that means anything here.
    return found;
}

unsigned long X11Workspace::windowOf(std::int32_t pid) {
    auto windows = display_->property(display_->root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    if (windows.empty())
        windows = display_->property(display_->root(), "_NET_CLIENT_LIST", XA_WINDOW);
    // The stacking list runs bottom to top: the application's uppermost window is the one
    // the user last saw.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if (pidOfWindow(*it) == pid) return *it;
    }
    return 0;
}

std::vector<std::string> X11Workspace::applicationClasses(std::int32_t pid, WindowId named) {
    if (!*display_) return {};
    unsigned long window = named != noWindow && pidOfWindow(named) == pid ? named : 0;
    if (window == 0 &&
        (readActiveWindow(window) != ActiveWindowReport::window || pidOfWindow(window) != pid)) {
        window = windowOf(pid);
    }
    if (window == 0) return {};
    const auto wmClass = display_->textProperty(window, "WM_CLASS");
    if (!wmClass) return {};
    // Two strings, each ended by a NUL.
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < wmClass->size()) {
        const auto end = wmClass->find('\0', start);
        names.push_back(wmClass->substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return names;
}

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
    if (report == ActiveWindowReport::window) return pidOfWindow(active);
    if (activeWindowReportIsFinal(report, session_.wayland) || !fallback_) {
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

WindowId X11Workspace::frontmostWindow() {
    unsigned long active = 0;
    return readActiveWindow(active) == ActiveWindowReport::window ? WindowId(active) : noWindow;
}

void X11Workspace::activate(std::int32_t pid, WindowId window) {
    unsigned long active = 0;
    // Nobody to ask: the application stays where it is, and the check that follows decides.
    if (readActiveWindow(active) == ActiveWindowReport::unavailable) return;
    // Re-activating the active window is not harmless: some toolkits select a whole entry's
    // text when its window gains focus, and a replacement would then overwrite it.
    const bool named = window != noWindow && pidOfWindow(window) == pid;
    if (named ? active == window : frontmostApplication() == pid) return;
    const Window target = named ? Window(window) : windowOf(pid);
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
