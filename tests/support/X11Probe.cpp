#include "support/X11Probe.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>
#include <stdexcept>

namespace plim::test {

namespace {

Display* dpy(void* d) {
    return static_cast<Display*>(d);
}

std::optional<long> pidOf(Display* display, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    std::optional<long> pid;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && count == 1 && format == 32) {
        pid = *reinterpret_cast<long*>(data);
    }
    if (data != nullptr) XFree(data);
    return pid;
}

std::string nameOf(Display* display, Window window) {
    char* name = nullptr;
    std::string result;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) result = name;
    if (name != nullptr) XFree(name);
    return result;
}

// Visits every window below root with the list of its ancestors (top-level first).
void walk(Display* display, Window window, std::vector<Window>& ancestors,
          const std::function<void(Window, const std::vector<Window>&)>& visit) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return;
    for (unsigned int i = 0; i < count; ++i) {
        visit(children[i], ancestors);
        ancestors.push_back(children[i]);
        walk(display, children[i], ancestors, visit);
        ancestors.pop_back();
    }
    if (children != nullptr) XFree(children);
}

struct Viewable {
    ScreenRect rect;
    bool overrideRedirect = false;
};

std::optional<Viewable> viewable(Display* display, Window window) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0) return std::nullopt;
    if (attributes.map_state != IsViewable) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return Viewable{{x, y, attributes.width, attributes.height}, attributes.override_redirect != 0};
}

}  // namespace

X11Probe::X11Probe(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) throw std::runtime_error("cannot open display " + display);
}

X11Probe::~X11Probe() {
    XCloseDisplay(dpy(display_));
}

bool X11Probe::trayHostPresent() {
    Display* d = dpy(display_);
    const Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
    return XGetSelectionOwner(d, selection) != 0;
}

bool X11Probe::windowManagerPresent() {
    Display* d = dpy(display_);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    const bool present = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW,
                                            &type, &format, &count, &after, &data) == Success &&
                         count == 1;
    if (data != nullptr) XFree(data);
    return present;
}

std::optional<ScreenRect> X11Probe::dockedWindowOf(long pid, long hostPid) {
    Display* d = dpy(display_);
    std::optional<ScreenRect> found;
    std::vector<Window> ancestors;
    walk(d, DefaultRootWindow(d), ancestors, [&](Window w, const std::vector<Window>& above) {
        if (found || above.empty() || pidOf(d, w) != pid) return;
        bool insideHost = false;
        for (Window a : above) insideHost = insideHost || pidOf(d, a) == hostPid;
        if (!insideHost) return;
        if (auto v = viewable(d, w)) found = v->rect;
    });
    return found;
}

std::vector<ShownWindow> X11Probe::shownWindowsOf(long pid, long hostPid) {
    Display* d = dpy(display_);
    std::vector<ShownWindow> shown;
    std::vector<Window> ancestors;
    walk(d, DefaultRootWindow(d), ancestors, [&](Window w, const std::vector<Window>& above) {
        if (pidOf(d, w) != pid) return;
        for (Window a : above) {
            if (pidOf(d, a) == hostPid) return;
        }
        if (auto v = viewable(d, w)) shown.push_back({nameOf(d, w), v->rect, v->overrideRedirect});
    });
    return shown;
}

}  // namespace plim::test
