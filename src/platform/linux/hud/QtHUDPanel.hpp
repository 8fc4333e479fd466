#pragma once

#include <memory>

#include "hud/DictationHUD.hpp"
#include "platform/HUDPanel.hpp"
#include "platform/MainLoop.hpp"
#include "platform/linux/common/DesktopSession.hpp"

class QWidget;

namespace plim::linux_desktop {

class HUDWindow;

// The HUD panel as a frameless, always-on-top Qt tool window that never takes keyboard focus,
// with a translucent background, on every workspace. Screen coordinates are Qt's global ones
// mirrored about the lower edge of the primary screen, so that y grows upward.
class QtHUDPanel final : public HUDPanel {
public:
    QtHUDPanel(const Rect& contentRect, const DesktopSession& session);
    ~QtHUDPanel() override;

    void setContentView(PanelContentView* view) override;
    void orderFrontRegardless() override;
    void orderOut() override;
    Rect frame() const override;
    void setFrameOrigin(Point origin) override;
    std::optional<Rect> mainScreenVisibleFrame() const override;
    void setNeedsDisplay() override;

    // The Qt window, for tests that look at it from outside.
    QWidget& window();

private:
    std::unique_ptr<HUDWindow> window_;
};

HUDPanelFactory makeQtHUDPanelFactory(const DesktopSession& session);

// The recording HUD for the controller, on Qt panels. `loop` must outlive every HUD made.
DictationHUDFactory makeQtHUDFactory(MainLoop& loop, const DesktopSession& session);

}  // namespace plim::linux_desktop
