#pragma once

#include "insertion/InsertionPorts.hpp"
#include "platform/linux/insertion/AtspiAccessibility.hpp"
#include "platform/linux/insertion/QtOwnApplication.hpp"
#include "platform/linux/insertion/QtPasteboard.hpp"
#include "platform/linux/insertion/X11Workspace.hpp"
#include "platform/linux/insertion/XTestKeyEvents.hpp"

namespace plim::linux_desktop {

// The Linux adapters text insertion works through, made together. Build it after the
// QGuiApplication (the clipboard needs it) and keep it alive as long as the FocusInjector:
//   LinuxInsertionPorts insertionPorts;
//   FocusInjector focus(loop, insertionPorts.ports());
struct LinuxInsertionPorts {
    AtspiAccessibility atspi{qtOwnApplicationState};
    // Our own windows through Qt, every other application through AT-SPI.
    QtOwnProcessAccessibility accessibility{atspi};
    // Asks the accessibility tree which application is in front where the window manager
    // cannot tell.
    X11Workspace workspace{[this] { return atspi.activeApplication(); }};
    QtPasteboard pasteboard;
    XTestKeyEvents keyEvents;

    InsertionPorts ports() { return {accessibility, workspace, pasteboard, keyEvents}; }
};

}  // namespace plim::linux_desktop
