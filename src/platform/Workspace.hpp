#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plim {

// A window of the desktop as the workspace names it; `noWindow` where it cannot name one.
using WindowId = std::uint64_t;
inline constexpr WindowId noWindow = 0;

// The running applications of the desktop and which one is in front.
class Workspace {
public:
    virtual ~Workspace() = default;

    // The process id of the application that receives key events, if any. A desktop may name
    // the window in front without telling whose process it is (a Wayland compositor names its
    // windows, not their clients): then there is none, and the window alone stands for it.
    virtual std::optional<std::int32_t> frontmostApplication() = 0;
    // The window that receives key events, where the desktop tells which one it is; `noWindow`
    // elsewhere. One application may have several (a browser's windows, a terminal server's).
    virtual WindowId frontmostWindow() = 0;
    // Whether an application with this process id is running.
    virtual bool isRunning(std::int32_t pid) = 0;
    // The names the desktop gives the application's kind (an X11 window's class and instance
    // names, a Wayland window's application id, an application bundle's identifier), as a user
    // writes them in a settings file: those of `window` when it names one, else of the
    // application's uppermost window (`pid` 0: of `window` alone). Empty when it has none.
    virtual std::vector<std::string> applicationClasses(std::int32_t pid, WindowId window) = 0;
    // Asks the desktop to bring the application to the front: `window` when it names one of
    // the application's windows, else the application's uppermost (`pid` 0: `window` alone).
    // The answer is not awaited; nothing tells whether it happened.
    virtual void activate(std::int32_t pid, WindowId window) = 0;
};

}  // namespace plim
