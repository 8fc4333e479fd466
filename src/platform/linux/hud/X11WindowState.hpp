#pragma once

namespace plim::linux_desktop {

// Puts a top-level X11 window on every workspace and keeps it out of task bars and pagers,
// through the window manager's EWMH hints. Does nothing off X11. Call it again after each
// map: window managers drop these hints when a window is withdrawn.
void showOnAllWorkspaces(unsigned long window);

}  // namespace plim::linux_desktop
