#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Workspace.hpp"
#include "platform/linux/common/DesktopSession.hpp"

namespace plim::linux_desktop {

class X11Display;

// What the window manager says about the active window (_NET_ACTIVE_WINDOW).
enum class ActiveWindowReport {
    // No X, no window manager, or one that does not keep the property.
    unavailable,
    // A window manager that keeps the property reports no active window.
    none,
    window,
};

// Whether the window manager's report settles which application is in front. In a Wayland
// session the X window manager sees only the X clients: "no active window" there may just
// mean that a native Wayland window has the keyboard.
bool activeWindowReportIsFinal(ActiveWindowReport report, bool waylandSession);

// The frontmost application as the window manager reports it (_NET_ACTIVE_WINDOW and the
// window's _NET_WM_PID), and activation by the window manager's own request. Where the window
// manager cannot tell (no X, none that keeps the property, a native Wayland window in front),
// the frontmost application is the one whose window the accessibility tree shows as active;
// such an application cannot be raised, and the caller's check that follows decides.
class X11Workspace final : public Workspace {
public:
    // Where else to ask which application is in front (the accessibility tree). Without one, a
    // window manager that cannot tell means no frontmost application.
    using FrontmostFallback = std::function<std::optional<std::int32_t>()>;

    explicit X11Workspace(DesktopSession session, FrontmostFallback fallback = {});
    ~X11Workspace() override;

    std::optional<std::int32_t> frontmostApplication() override;
    bool isRunning(std::int32_t pid) override;
    // The active window, where the window manager reports one (on Wayland: an XWayland window).
    WindowId frontmostWindow() override;
    void activate(std::int32_t pid, WindowId window) override;
    // WM_CLASS of `window` when it is the application's, else of the active window when it is,
    // else of its uppermost: the instance name, then the class.
    std::vector<std::string> applicationClasses(std::int32_t pid, WindowId window) override;

private:
    ActiveWindowReport readActiveWindow(unsigned long& window);
    // The process that owns the window, as the X server knows its client's connection: a
    // window's own _NET_WM_PID may be a pid inside a sandbox (Flatpak's are often 2), which
    // two sandboxed applications can share. Only without the X server's answer (no X-Resource
    // extension) is the window's own claim taken.
    std::optional<std::int32_t> pidOfWindow(unsigned long window);
    // The application's uppermost window; 0 when it has none.
    unsigned long windowOf(std::int32_t pid);

    DesktopSession session_;
    std::unique_ptr<X11Display> display_;
    FrontmostFallback fallback_;
    bool hasXRes_ = false;
};

}  // namespace plim::linux_desktop
