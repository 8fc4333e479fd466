#include "platform/linux/hud/X11WindowState.hpp"

#include <QGuiApplication>

// Xlib's macros (Status, Bool, None, ...) would clash with the program's names, so it is
// included last and only here.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace plim::linux_desktop {

namespace {

constexpr long allWorkspaces = 0xFFFFFFFF;
constexpr long addState = 1;
constexpr long sourceApplication = 1;

void sendToRoot(Display* display, Window window, Atom type, long l0, long l1, long l2, long l3) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

}  // namespace

void showOnAllWorkspaces(unsigned long window) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display || window == 0) return;

    const Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom sticky = XInternAtom(display, "_NET_WM_STATE_STICKY", False);
    const Atom skipTaskbar = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);
    const Atom skipPager = XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False);

    // The property is read by a window manager when it takes the window on; the messages
    // change a window it already manages.
    const long everywhere = allWorkspaces;
    XChangeProperty(display, window, desktop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&everywhere), 1);
    sendToRoot(display, window, desktop, allWorkspaces, sourceApplication, 0, 0);
    sendToRoot(display, window, state, addState, static_cast<long>(sticky), 0, sourceApplication);
    sendToRoot(display, window, state, addState, static_cast<long>(skipTaskbar),
               static_cast<long>(skipPager), sourceApplication);
    XFlush(display);
}

}  // namespace plim::linux_desktop
