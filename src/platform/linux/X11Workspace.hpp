#pragma once

#include <memory>

#include "platform/Workspace.hpp"

namespace plim::linux_desktop {

class X11Display;

// The frontmost application as the window manager reports it (_NET_ACTIVE_WINDOW and the
// window's _NET_WM_PID), and activation by the window manager's own request. Without X
// there is no frontmost application.
class X11Workspace final : public Workspace {
public:
    X11Workspace();
    ~X11Workspace() override;

    std::optional<std::int32_t> frontmostApplication() override;
    bool isRunning(std::int32_t pid) override;
    void activate(std::int32_t pid) override;

private:
    std::unique_ptr<X11Display> display_;
};

}  // namespace plim::linux_desktop
