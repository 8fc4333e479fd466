#pragma once

#include "insertion/InsertionPorts.hpp"
#include "platform/linux/insertion/AtspiAccessibility.hpp"
#include "platform/linux/insertion/IbusInputMethod.hpp"
#include "platform/linux/insertion/QtOwnApplication.hpp"
#include "platform/linux/insertion/QtPasteboard.hpp"
#include "platform/linux/insertion/RemoteDesktopKeyEvents.hpp"
#include "platform/linux/insertion/ToplevelWorkspace.hpp"
#include "platform/linux/insertion/VirtualKeyboardKeyEvents.hpp"
#include "platform/linux/insertion/WaylandPasteboard.hpp"
#include "platform/linux/insertion/X11Workspace.hpp"
#include "platform/linux/insertion/XTestKeyEvents.hpp"

namespace plim::linux_desktop {

// The Linux adapters text insertion works through, made together for the session they run in.
// Build it after the QGuiApplication (the clipboard needs it) and keep it alive as long as the
// FocusInjector:
//   LinuxInsertionPorts insertionPorts(session);
//   FocusInjector focus(loop, insertionPorts.ports());
struct LinuxInsertionPorts {
    // How long a keystroke waits for the compositor to take our clipboard: it asks within a few
    // milliseconds; past this it is sent all the same, and the field's check tells the outcome.
    static constexpr std::chrono::milliseconds clipboardTakeoverLimit{200};

    explicit LinuxInsertionPorts(const DesktopSession& desktop) : session(desktop) {}
    LinuxInsertionPorts(const LinuxInsertionPorts&) = delete;
    LinuxInsertionPorts& operator=(const LinuxInsertionPorts&) = delete;

    const DesktopSession session;
    AtspiAccessibility atspi{session, qtOwnApplicationState};
    // Our own windows through Qt, every other application through AT-SPI.
    QtOwnProcessAccessibility accessibility{atspi};
    // Asks the accessibility tree which application is in front where the window manager
    // cannot tell.
    X11Workspace windowManager{session, [this] { return atspi.activeApplication(); }};
    // A wlroots compositor names its native windows and their application ids, where neither
    // X nor the accessibility tree knows them (a terminal without accessibility).
    ToplevelWorkspace workspace{session, windowManager};
    QtPasteboard pasteboard;
    // A Wayland session's clipboard, where the compositor lets a program without focus
    // (a tray program) set it; elsewhere unavailable.
    WaylandPasteboard waylandPasteboard{session};
    XTestKeyEvents keyEvents{session};
    VirtualKeyboardKeyEvents virtualKeyboard{session};
    // Its keys reach native windows, which read our XWayland clipboard through the compositor.
    RemoteDesktopKeyEvents remoteDesktop{QDBusConnection::sessionBus(),
                                         RemoteDesktopKeyEvents::defaultTokenFile(),
                                         afterClipboardTaken()};
    // The compositor's virtual keyboard reaches native and XWayland windows alike; XTest
    // serves X11 sessions and XWayland windows where there is none; the portal's keyboard,
    // which needs the user's consent, serves the desktops that offer neither (GNOME, KDE).
    FirstAvailableKeyEvents keystrokes{{&virtualKeyboard, &keyEvents, &remoteDesktop}};

    // Reaches the fields of Chromium's pages, which accessibility shows only on request.
    IbusInputMethod inputMethod;

    RemoteDesktopKeyEvents::KeystrokeGate afterClipboardTaken() {
        return [this](std::function<void()> then) {
            pasteboard.afterClipboardTaken(clipboardTakeoverLimit, std::move(then));
        };
    }

    Pasteboard& clipboard() {
        return waylandPasteboard.available() ? static_cast<Pasteboard&>(waylandPasteboard)
                                             : pasteboard;
    }
    InsertionPorts ports() {
        return {accessibility, workspace, clipboard(), keystrokes, &inputMethod};
    }
};

}  // namespace plim::linux_desktop
