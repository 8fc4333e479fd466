#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "hud/DictationHUD.hpp"
#include "hud/RecordingHUDView.hpp"
#include "platform/HUDPanel.hpp"
#include "platform/MainLoop.hpp"

namespace plim {

// The floating recording panel: shows the level history, the elapsed time and the stop
// button while a dictation records, refreshing fifteen times a second. It is placed once at
// the bottom centre of the main screen and then stays wherever it is, also where the user
// dragged it. It never changes the dictation itself; its button only calls onStop.
// Main thread only.
class RecordingHUD final : public DictationHUD {
public:
    static constexpr Rect contentRect{{0, 0}, {280, 58}};
    static constexpr Clock::duration refreshInterval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 15.0));
    static constexpr double placementOffset = 56;

    // Builds the view and its panel, hidden. `level` is asked once per refresh for the input
    // level from 0 to 1.
    RecordingHUD(MainLoop& loop, const HUDPanelFactory& makePanel, std::function<double()> level,
                 std::function<void()> onStop);
    ~RecordingHUD() override;

    RecordingHUD(const RecordingHUD&) = delete;
    RecordingHUD& operator=(const RecordingHUD&) = delete;

    // Restarts the time and the history, places the panel on first use, brings it to the
    // front and starts refreshing. Showing again while shown restarts the same way.
    void show() override;
    // Stops refreshing and takes the panel off the screen. The position is kept.
    void hide() override;
    // One refresh: elapsed time, one level sample, a redraw. Does nothing before show().
    void update();

    RecordingHUDView& view() { return *view_; }
    HUDPanel& panel() { return *panel_; }
    bool hasPositioned() const { return hasPositioned_; }
    bool isRefreshing() const { return timer_ != nullptr; }

private:
    class RefreshTimer;

    MainLoop& loop_;
    // Declared before the panel, which points at it, so that it is destroyed after it.
    std::unique_ptr<RecordingHUDView> view_;
    std::unique_ptr<HUDPanel> panel_;
    std::function<double()> level_;
    std::shared_ptr<RefreshTimer> timer_;
    std::optional<Clock::time_point> startedAt_;
    bool hasPositioned_ = false;
    // Lets timer ticks find out that the HUD is gone: they hold it weakly.
    std::shared_ptr<RecordingHUD> self_;
};

// A factory for the controller that builds RecordingHUDs on `loop` with panels from
// `makePanel`. Both must outlive every HUD it makes.
DictationHUDFactory makeRecordingHUDFactory(MainLoop& loop, HUDPanelFactory makePanel);

}  // namespace plim
