#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Workspace.hpp"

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

    explicit X11Workspace(FrontmostFallback fallback = {});
    ~X11Workspace() override;

    std::optional<std::int32_t> frontmostApplication() override;
    bool isRunning(std::int32_t pid) override;
    void activate(std::int32_t pid) override;

private:
    ActiveWindowReport readActiveWindow(unsigned long& window);

    std::unique_ptr<X11Display> display_;
    FrontmostFallback fallback_;
};

}  // namespace plim::linux_desktop
