#pragma once

// Looks at an X display the way a user's eyes would: which windows a process shows, where, and
// whether a tray host is there. Kept apart because Xlib's macros clash with C++ names.

#include <optional>
#include <string>
#include <vector>

#include "support/ScreenRect.hpp"

namespace plim::test {

struct ShownWindow {
    std::string name;
    ScreenRect rect;
    bool overrideRedirect = false;
};

class X11Probe {
public:
    explicit X11Probe(const std::string& display);
    ~X11Probe();
    X11Probe(const X11Probe&) = delete;
    X11Probe& operator=(const X11Probe&) = delete;

    bool trayHostPresent();
    bool windowManagerPresent();
    // The viewable window of process `pid` that sits inside a window of process `hostPid`:
    // an icon docked in that tray host.
    std::optional<ScreenRect> dockedWindowOf(long pid, long hostPid);
    // The viewable windows of `pid` on screen, outside any tray.
    std::vector<ShownWindow> shownWindowsOf(long pid, long hostPid);

private:
    void* display_;
};

}  // namespace plim::test
