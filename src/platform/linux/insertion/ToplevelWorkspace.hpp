#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Workspace.hpp"
#include "platform/linux/common/DesktopSession.hpp"

namespace plim::linux_desktop {

class ForeignToplevels;

// The windows of a wlroots compositor (sway) as its foreign-toplevel protocol lists them: the
// active one, its application id, and activation. The protocol names no process, so a native
// window is known by its window id alone; XWayland windows stay with the X window manager,
// which does name theirs. Where the compositor does not offer the protocol, everything is the
// X window manager's (and its accessibility fallback's) answer.
class ToplevelWorkspace final : public Workspace {
public:
    ToplevelWorkspace(const DesktopSession& session, Workspace& windowSystem);
    ~ToplevelWorkspace() override;

    // Whether the compositor lists its windows to us.
    bool available() const;

    std::optional<std::int32_t> frontmostApplication() override;
    // The X window manager's active window, else the compositor's active native window.
    WindowId frontmostWindow() override;
    bool isRunning(std::int32_t pid) override;
    // A native window's application id; an X window's class names.
    std::vector<std::string> applicationClasses(std::int32_t pid, WindowId window) override;
    void activate(std::int32_t pid, WindowId window) override;

private:
    Workspace& windowSystem_;
    std::unique_ptr<ForeignToplevels> toplevels_;
};

}  // namespace plim::linux_desktop
