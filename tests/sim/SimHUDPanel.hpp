#pragma once

#include <memory>
#include <optional>

#include "platform/HUDPanel.hpp"

namespace plim::sim {

// What a simulated HUD panel shows; shared so that tests can read it after the panel is gone.
struct SimHUDPanelState {
    Rect frame;
    bool visible = false;
    int ordersFront = 0;
    int redrawRequests = 0;
    std::optional<Rect> mainScreenVisibleFrame;
    PanelContentView* contentView = nullptr;
    bool destroyed = false;
};

class SimHUDPanel final : public HUDPanel {
public:
    SimHUDPanel(std::shared_ptr<SimHUDPanelState> state, const Rect& contentRect)
        : state_(std::move(state)) {
        state_->frame = contentRect;
    }
    ~SimHUDPanel() override { state_->destroyed = true; }

    void setContentView(PanelContentView* view) override { state_->contentView = view; }
    void orderFrontRegardless() override {
        state_->visible = true;
        ++state_->ordersFront;
    }
    void orderOut() override { state_->visible = false; }
    Rect frame() const override { return state_->frame; }
    void setFrameOrigin(Point origin) override { state_->frame.origin = origin; }
    std::optional<Rect> mainScreenVisibleFrame() const override {
        return state_->mainScreenVisibleFrame;
    }
    void setNeedsDisplay() override { ++state_->redrawRequests; }

    // A factory that hands every panel it makes the same state.
    static HUDPanelFactory factory(std::shared_ptr<SimHUDPanelState> state) {
        return [state](const Rect& contentRect) {
            return std::make_unique<SimHUDPanel>(state, contentRect);
        };
    }

private:
    std::shared_ptr<SimHUDPanelState> state_;
};

}  // namespace plim::sim
