/*
 * Draws the recording panel and handles its mouse. Each draw paints the rounded background, the
 * elapsed time, a centre line, one bar per positive level and the stop button, in that order, so
 * later shapes lie on top. append shifts the fixed history one step toward the front. A press
 * inside stopRect calls onStop; any other press records a drag start, which mouseDragged follows
 * and mouseUp clears.
 */
#include "hud/RecordingHUDView.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace plim {

namespace {

constexpr Color background = Color::white(0.13, 0.96);
constexpr double backgroundRadius = 18;

constexpr Point textOrigin{177, 21};
constexpr SystemFont textFont{15, FontWeight::medium, true};

constexpr double lineStartX = 16;
constexpr double lineEndX = 158;

constexpr double barStartX = 16;
constexpr double barPitch = 5.2;
constexpr double barWidth = 2.6;
constexpr double barRadius = 1.3;
constexpr double barScale = 34;
constexpr double barMinimum = 4;

// The desktop's usual alert red.
constexpr Color systemRed{1.0, 59.0 / 255.0, 48.0 / 255.0, 1};
constexpr double stopSquareSide = 10;
constexpr double stopSquareRadius = 2;

constexpr Color white = Color::white(1);

}  // namespace

// The value is truncated to whole seconds before it is split: 125.9 gives "2:05", and 3725 gives
// "62:05".
std::string formatElapsed(double elapsed) {
    const auto total = static_cast<long long>(elapsed);
    const long long minutes = total / 60;
    const long long seconds = total - minutes * 60;
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld", minutes, seconds);
    return text;
}

RecordingHUDView::RecordingHUDView(const Rect& frame) : frame_(frame) {}

void RecordingHUDView::append(double level) {
    // Moves every level one slot toward the front and loses the oldest one. The last slot keeps a
    // stale value until the next line overwrites it.
    std::shift_left(levels_.begin(), levels_.end(), 1);
    levels_.back() = level;
}

void RecordingHUDView::resetWaveform() {
    levels_.fill(0);
}

void RecordingHUDView::draw(Canvas& canvas) {
    const Rect box = bounds();
    canvas.fillRoundedRect(box, backgroundRadius, backgroundRadius, background);

    canvas.drawText(formatElapsed(elapsed), textOrigin, textFont, white);

    const double midY = box.midY();
    canvas.strokeLine({lineStartX, midY}, {lineEndX, midY}, 1, white.withAlpha(0.35));

    for (std::size_t i = 0; i < levels_.size(); ++i) {
        const double v = levels_[i];
        // This test skips zero, negative and NaN levels, so those columns show only the centre
        // line.
        if (!(v > 0)) continue;
        // The square root lifts quiet levels: 0.25 gives 0.5 × 34 + 4 = 21 points, centred on midY
        // at x = i × 5.2 + 16.
        const double h = std::sqrt(v) * barScale + barMinimum;
        canvas.fillRoundedRect(
            {{static_cast<double>(i) * barPitch + barStartX, midY - h * 0.5}, {barWidth, h}},
            barRadius, barRadius, white.withAlpha(0.9));
    }

    canvas.fillOval(stopRect, systemRed);
    // A white square of side 10 is centred in stopRect: with centre (253, 29), its origin is (248,
    // 24).
    canvas.fillRoundedRect(
        {{stopRect.midX() - stopSquareSide / 2, stopRect.midY() - stopSquareSide / 2},
         {stopSquareSide, stopSquareSide}},
        stopSquareRadius, stopSquareRadius, white);
}

void RecordingHUDView::mouseDown(const MouseEvent& event) {
    if (stopRect.contains(event.location)) {
        // A press on the button never drags, even with nothing to call.
        if (onStop) onStop();
        return;
    }
    // Without a window there is nothing to move, so no drag begins.
    if (window_) dragStart_ = DragStart{event.mouseLocation, window_->frame().origin};
}

void RecordingHUDView::mouseDragged(const MouseEvent& event) {
    if (!dragStart_ || !window_) return;
    // Screen positions, not the event's location in the view: the view moves with the
    // panel, so its own coordinates would chase themselves.
    const Point m = event.mouseLocation;
    // The mouse's movement is added to the panel's starting origin. A press at (500, 300) with the
    // panel at (400, 200), then a drag to (520, 290), moves the origin to (420, 190).
    window_->setFrameOrigin({(dragStart_->panel.x + m.x) - dragStart_->mouse.x,
                             (dragStart_->panel.y + m.y) - dragStart_->mouse.y});
}

void RecordingHUDView::mouseUp(const MouseEvent&) {
    dragStart_.reset();
}

}  // namespace plim
