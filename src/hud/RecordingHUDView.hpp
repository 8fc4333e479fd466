#pragma once

#include <array>
#include <functional>
#include <optional>

#include "platform/Canvas.hpp"
#include "platform/Geometry.hpp"
#include "platform/HUDPanel.hpp"

namespace plim {

// The recording panel's only view: a scrolling history of input levels drawn as bars around
// a centre line, the elapsed time, and a round stop button. A press on the button calls
// onStop; a press anywhere else drags the panel. Main thread only.
class RecordingHUDView final : public PanelContentView {
public:
    static constexpr std::size_t historyLength = 28;
    static constexpr Rect stopRect{{235, 11}, {36, 36}};

    // While a drag is in progress: the mouse position and the panel's origin at the press,
    // both in screen coordinates.
    struct DragStart {
        Point mouse;
        Point panel;
    };

    explicit RecordingHUDView(const Rect& frame);

    // Seconds since the HUD was shown. Writing it does not redraw.
    double elapsed = 0;
    // Called when the stop button is clicked. Writing it does not redraw.
    std::function<void()> onStop;

    // The panel the view is in, which a drag moves; null when the view is in none.
    void setWindow(HUDPanel* window) { window_ = window; }

    // Drops the oldest level and adds `level` as the newest, unchanged.
    void append(double level);
    // Sets every level to 0; does not redraw.
    void resetWaveform();

    const std::array<double, historyLength>& levels() const { return levels_; }
    const std::optional<DragStart>& dragStart() const { return dragStart_; }
    Rect bounds() const { return {{0, 0}, frame_.size}; }

    void draw(Canvas& canvas) override;
    void mouseDown(const MouseEvent& event) override;
    void mouseDragged(const MouseEvent& event) override;
    void mouseUp(const MouseEvent& event) override;

private:
    Rect frame_;
    HUDPanel* window_ = nullptr;
    std::optional<DragStart> dragStart_;
    std::array<double, historyLength> levels_{};
};

// "%d:%02d" of the whole minutes and the remaining whole seconds of `elapsed`, truncated
// toward zero; the minutes are not wrapped into hours.
std::string formatElapsed(double elapsed);

}  // namespace plim
