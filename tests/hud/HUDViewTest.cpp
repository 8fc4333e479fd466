/*
 * Checks what RecordingHUDView draws and how it handles the mouse. Each test draws into a fresh
 * RecordingCanvas and compares the recorded shapes in order: background, elapsed time, centre
 * line, waveform bars, then the stop button's oval and square. The level history, the elapsed
 * value and the resets are set directly on the view before drawing. The mouse tests attach a
 * SimHUDPanel whose frame lives in a shared SimHUDPanelState, so a drag is checked by reading that
 * frame back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "hud/RecordingHUDView.hpp"
#include "sim/RecordingCanvas.hpp"
#include "sim/SimHUDPanel.hpp"

namespace plim {
namespace {

using sim::RecordingCanvas;
using Shape = RecordingCanvas::Shape;

constexpr Color systemRed{1.0, 59.0 / 255.0, 48.0 / 255.0, 1};
const SystemFont timeFont{15, FontWeight::medium, true};

// A new canvas for each call, so shapes from an earlier draw never pile up in the result.
std::vector<Shape> drawn(RecordingHUDView& view) {
    RecordingCanvas canvas;
    view.draw(canvas);
    return canvas.shapes;
}

// The shapes between the centre line and the stop button.
std::vector<Shape> bars(RecordingHUDView& view) {
    auto shapes = drawn(view);
    EXPECT_GE(shapes.size(), 5u);
    // Drops the first three shapes (background, time, line) and the last two (oval and square);
    // with exactly five shapes no bars were drawn and the range is empty.
    return {shapes.begin() + 3, shapes.end() - 2};
}

// Slot 27, the newest, starts at x = 27 × 5.2 + 16 = 156.4. A height of 38 is centred on y = 29,
// so its top is at 10.
Shape bar(std::size_t slot, double height) {
    return RecordingCanvas::roundedRect(
        {{static_cast<double>(slot) * 5.2 + 16, 29 - height / 2}, {2.6, height}}, 1.3, 1.3,
        Color::white(1, 0.9));
}

void expectSameBar(const Shape& actual, const Shape& expected) {
    EXPECT_EQ(actual.kind, Shape::Kind::roundedRect);
    EXPECT_NEAR(actual.rect.origin.x, expected.rect.origin.x, 1e-9);
    EXPECT_NEAR(actual.rect.origin.y, expected.rect.origin.y, 1e-9);
    EXPECT_NEAR(actual.rect.size.width, expected.rect.size.width, 1e-9);
    EXPECT_NEAR(actual.rect.size.height, expected.rect.size.height, 1e-9);
    EXPECT_EQ(actual.xRadius, 1.3);
    EXPECT_EQ(actual.yRadius, 1.3);
    EXPECT_EQ(actual.color, expected.color);
}

class HUDView : public ::testing::Test {
protected:
    // The 280 × 58 frame is the size of the background rounded rect the tests expect.
    RecordingHUDView view{{{0, 0}, {280, 58}}};
};

TEST_F(HUDView, StartsSilentAndDrawsOnlyBackgroundTimeLineAndButton) {
    EXPECT_EQ(view.elapsed, 0);
    EXPECT_FALSE(view.onStop);
    EXPECT_FALSE(view.dragStart());
    EXPECT_EQ(view.levels().size(), 28u);
    for (double v : view.levels()) EXPECT_EQ(v, 0);

    const std::vector<Shape> expected{
        RecordingCanvas::roundedRect({{0, 0}, {280, 58}}, 18, 18, Color::white(0.13, 0.96)),
        RecordingCanvas::text("0:00", {177, 21}, timeFont, Color::white(1)),
        RecordingCanvas::line({16, 29}, {158, 29}, 1, Color::white(1, 0.35)),
        RecordingCanvas::oval({{235, 11}, {36, 36}}, systemRed),
        RecordingCanvas::roundedRect({{248, 24}, {10, 10}}, 2, 2, Color::white(1)),
    };
    // With all 28 levels at zero, no bar is drawn at all, and the centre line alone stands for
    // silence.
    EXPECT_EQ(drawn(view), expected);

    // The same after a history has been wiped.
    for (int i = 0; i < 30; ++i) view.append(0.7);
    view.resetWaveform();
    EXPECT_EQ(drawn(view), expected);
}

TEST_F(HUDView, NewestLevelIsTheRightmostBarWithRootScaledHeight) {
    struct Case {
        double level;
        double height;  // 0: no bar
    };
    // Height is the square root of the level × 34 + 4. For example, 0.25 gives 0.5 × 34 + 4 = 21
    // and 4 gives 2 × 34 + 4 = 72. Zero and negative levels draw nothing.
    const Case cases[] = {
        {0.25, 21},
        {1, 38},
        {1e-6, std::sqrt(1e-6) * 34 + 4},
        {0, 0},
        {-0.5, 0},
        // Not clamped: whatever the provider gives is drawn.
        {4, 72},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        view.resetWaveform();
        view.append(c.level);
        EXPECT_EQ(view.levels().back(), c.level);
        const auto found = bars(view);
        if (c.height == 0) {
            EXPECT_TRUE(found.empty());
        } else {
            ASSERT_EQ(found.size(), 1u);
            expectSameBar(found[0], bar(27, c.height));
        }
    }
}

TEST_F(HUDView, HistoryScrollsLeftOneSlotPerSample) {
    // Fills all 28 slots with level 1. The following 0 then pushes the oldest out and takes slot
    // 27, which draws no bar, so slots 0 to 26 remain.
    for (int i = 0; i < 28; ++i) view.append(1);
    view.append(0);
    EXPECT_EQ(view.levels().back(), 0);
    auto found = bars(view);
    ASSERT_EQ(found.size(), 27u);
    for (std::size_t i = 0; i < 27; ++i) {
        SCOPED_TRACE(i);
        expectSameBar(found[i], bar(i, 38));
    }

    // Oldest on the left: a single loud sample walks from the right edge to the left one.
    view.resetWaveform();
    view.append(0.25);
    // After 27 more samples, the 0.25 sits in slot 0. One further append drops it from the
    // history.
    for (int i = 0; i < 27; ++i) view.append(0);
    found = bars(view);
    ASSERT_EQ(found.size(), 1u);
    expectSameBar(found[0], bar(0, 21));
    view.append(0);
    EXPECT_TRUE(bars(view).empty());
}

TEST_F(HUDView, ElapsedTimeIsWholeMinutesAndSecondsWithoutHours) {
    // Seconds are truncated and minutes are never folded into hours: 65.4 gives 1:05 and 3600
    // gives 60:00.
    const std::pair<double, const char*> cases[] = {
        {0, "0:00"},    {0.99, "0:00"},    {59.9, "0:59"},  {65.4, "1:05"},
        {600, "10:00"}, {3599.5, "59:59"}, {3600, "60:00"}, {6000, "100:00"},
    };
    for (const auto& [elapsed, text] : cases) {
        SCOPED_TRACE(elapsed);
        view.elapsed = elapsed;
        const auto shapes = drawn(view);
        ASSERT_GE(shapes.size(), 2u);
        EXPECT_EQ(shapes[1], RecordingCanvas::text(text, {177, 21}, timeFont, Color::white(1)));
    }
}

class HUDViewMouse : public HUDView {
protected:
    void SetUp() override {
        // The panel starts where the window's frame is, so a drag begins from origin (580, 81).
        panel->frame = {{580, 81}, {280, 58}};
        view.setWindow(&window);
        view.onStop = [this] { ++stops; };
    }
    void press(Point inView, Point onScreen = {500, 300}) { view.mouseDown({inView, onScreen}); }

    std::shared_ptr<sim::SimHUDPanelState> panel = std::make_shared<sim::SimHUDPanelState>();
    sim::SimHUDPanel window{panel, {{580, 81}, {280, 58}}};
    int stops = 0;
};

TEST_F(HUDViewMouse, StopButtonOwnsItsLowerLeftEdgesButNotItsUpperRightOnes) {
    struct Case {
        Point point;
        bool stops;
    };
    // The button's oval covers x 235 to 271 and y 11 to 47. Points on the lower edges hit it, and
    // points on the upper edges, such as (271, 47), miss it.
    const Case cases[] = {
        {{235, 11}, true},  {{253, 29}, true},     {{270.99, 46.99}, true},
        {{271, 47}, false}, {{234.99, 29}, false}, {{253, 10.99}, false},
        {{271, 29}, false}, {{253, 47}, false},    {{20, 20}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << ", " << c.point.y);
        stops = 0;
        // Ends any drag left by the previous case, so dragStart reflects only this press.
        view.mouseUp({});
        press(c.point);
        EXPECT_EQ(stops, c.stops ? 1 : 0);
        // Exactly one of the two happens: a stop or the start of a drag.
        EXPECT_EQ(view.dragStart().has_value(), !c.stops);
    }
}

TEST_F(HUDViewMouse, StopButtonWithoutCallbackDoesNothing) {
    view.onStop = nullptr;
    press({235, 11});
    // No drag was started, so this moves nothing.
    view.mouseDragged({{0, 0}, {900, 900}});
    EXPECT_FALSE(view.dragStart());
    EXPECT_EQ(panel->frame.origin, (Point{580, 81}));
}

TEST_F(HUDViewMouse, DragFollowsTheMouseOnScreenUntilRelease) {
    press({20, 20}, {500, 300});
    ASSERT_TRUE(view.dragStart());
    EXPECT_EQ(view.dragStart()->mouse, (Point{500, 300}));
    EXPECT_EQ(view.dragStart()->panel, (Point{580, 81}));

    // The event's location in the view is ignored; the mouse's screen position counts.
    view.mouseDragged({{-999, 999}, {520, 290}});
    // The screen delta (520 − 500, 290 − 300) = (20, −10) is added to the start origin (580, 81).
    EXPECT_EQ(panel->frame.origin, (Point{600, 71}));
    view.mouseDragged({{0, 0}, {480, 310}});
    EXPECT_EQ(panel->frame.origin, (Point{560, 91}));

    view.mouseUp({});
    EXPECT_FALSE(view.dragStart());
    // After the release, drag events are ignored.
    view.mouseDragged({{0, 0}, {0, 0}});
    EXPECT_EQ(panel->frame.origin, (Point{560, 91}));
    EXPECT_EQ(stops, 0);
}

TEST_F(HUDViewMouse, NoDragOutsideAWindow) {
    view.setWindow(nullptr);
    press({20, 20});
    EXPECT_FALSE(view.dragStart());
    view.mouseDragged({{0, 0}, {520, 290}});
    EXPECT_EQ(panel->frame.origin, (Point{580, 81}));
    // (240, 20) lies inside the button, so a missing window does not stop the stop callback.
    press({240, 20});
    EXPECT_EQ(stops, 1);
}

}  // namespace
}  // namespace plim
