/*
 * Checks the recording HUD against a simulated panel and main loop, with no display. A shared
 * SimHUDPanelState records everything the HUD does to its panel (frame, visibility, redraw
 * requests, bring-to-front count, destruction), and SimMainLoop moves time forward on demand, so
 * the refresh timer can be counted tick by tick. Shared counters stand in for the level source and
 * the stop action. The last test plugs the same simulated panel into the application controller
 * through the HUD factory.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "hud/RecordingHUD.hpp"
#include "sim/RecordingCanvas.hpp"
#include "sim/SimHUDPanel.hpp"
#include "sim/SimMainLoop.hpp"
#include "sim/SimPlatform.hpp"

namespace plim {
namespace {

using namespace std::chrono_literals;

// A visible screen area 1440 wide, starting 25 up. A first show centres the 280-wide panel at x
// 720 - 140 = 580 and puts it 56 above the lower edge, at y 25 + 56 = 81.
constexpr Rect desktop{{0, 25}, {1440, 875}};

// Depends on the view's drawing order: the elapsed time is the second shape recorded. at() throws
// if fewer shapes were drawn.
std::string drawnTime(RecordingHUDView& view) {
    sim::RecordingCanvas canvas;
    view.draw(canvas);
    return canvas.shapes.at(1).text;
}

class HUD : public ::testing::Test {
protected:
    void SetUp() override { panel->mainScreenVisibleFrame = desktop; }

    // The closures get copies of the shared counters rather than this. Tests can then read the
    // counters after the HUD is destroyed, and can build a HUD on another loop.
    std::unique_ptr<RecordingHUD> make(MainLoop& on) {
        auto levels = asked;
        auto nextLevel = level;
        auto stopped = stops;
        return std::make_unique<RecordingHUD>(
            on, sim::SimHUDPanel::factory(panel),
            [levels, nextLevel] {
                ++*levels;
                return *nextLevel;
            },
            [stopped] { ++*stopped; });
    }
    // Built on first use, so SetUp and the test can set the screen and the level before
    // construction.
    RecordingHUD& hud() {
        if (!hud_) hud_ = make(loop);
        return *hud_;
    }

    sim::SimMainLoop loop;
    std::shared_ptr<sim::SimHUDPanelState> panel = std::make_shared<sim::SimHUDPanelState>();
    // Owned by the test, so they can be read after the HUD is gone.
    std::shared_ptr<int> asked = std::make_shared<int>(0);
    std::shared_ptr<double> level = std::make_shared<double>(0.5);
    std::shared_ptr<int> stops = std::make_shared<int>(0);
    std::unique_ptr<RecordingHUD> hud_;
};

TEST_F(HUD, ConstructionLeavesThePanelHiddenAtTheScreenOrigin) {
    hud();
    EXPECT_EQ(panel->frame, (Rect{{0, 0}, {280, 58}}));
    EXPECT_FALSE(panel->visible);
    EXPECT_EQ(panel->contentView, &hud().view());
    EXPECT_FALSE(hud().hasPositioned());
    EXPECT_EQ(loop.pendingTimers(), 0u);
    loop.advance(1s);
    EXPECT_EQ(*asked, 0);
}

TEST_F(HUD, FirstShowPlacesThePanelAtTheBottomCentreAndDraggingIsRemembered) {
    hud().show();
    EXPECT_TRUE(panel->visible);
    EXPECT_EQ(panel->frame.origin, (Point{580, 81}));
    EXPECT_TRUE(hud().hasPositioned());

    // The user drags it away; the next dictation finds it there.
    auto& view = hud().view();
    // The mouse moves from screen point 600,100 to 300,500, a drag of -300,+400. The origin
    // therefore goes from 580,81 to 280,481.
    view.mouseDown({{20, 20}, {600, 100}});
    view.mouseDragged({{20, 20}, {300, 500}});
    view.mouseUp({{20, 20}, {300, 500}});
    EXPECT_EQ(panel->frame.origin, (Point{280, 481}));
    hud().hide();
    EXPECT_FALSE(panel->visible);
    panel->mainScreenVisibleFrame = Rect{{0, 0}, {800, 600}};
    hud().show();
    EXPECT_TRUE(panel->visible);
    EXPECT_EQ(panel->frame.origin, (Point{280, 481}));
}

// With no screen frame the panel shows at 0,0 and is not counted as placed. Once a frame 1000 by
// 700 at 100,40 appears, the next show centres it at 100 + 500 - 140 = 460 and y 40 + 56 = 96.
TEST_F(HUD, WithoutAScreenPlacementWaitsForTheNextShow) {
    panel->mainScreenVisibleFrame.reset();
    hud().show();
    EXPECT_TRUE(panel->visible);
    EXPECT_EQ(panel->frame.origin, (Point{0, 0}));
    EXPECT_FALSE(hud().hasPositioned());
    hud().hide();

    panel->mainScreenVisibleFrame = Rect{{100, 40}, {1000, 700}};
    hud().show();
    EXPECT_EQ(panel->frame.origin, (Point{460, 96}));
    EXPECT_TRUE(hud().hasPositioned());
}

TEST_F(HUD, RefreshesFifteenTimesASecondWhileShown) {
    *level = 0.25;
    hud().show();
    // The first frame is drawn at once, before any tick.
    EXPECT_EQ(*asked, 1);
    EXPECT_EQ(panel->redrawRequests, 1);
    EXPECT_EQ(hud().view().elapsed, 0);
    EXPECT_EQ(hud().view().levels().back(), 0.25);

    *level = 1;
    // Fifteen ticks in a second plus the first frame give 16 levels asked. With the newest level
    // at index 27, the 0.25 from the first frame is now 15 slots back, and the first 1 is 14 slots
    // back.
    loop.advance(1s);
    EXPECT_EQ(*asked, 16);
    EXPECT_EQ(panel->redrawRequests, 16);
    EXPECT_NEAR(hud().view().elapsed, 1.0, 1e-6);
    EXPECT_EQ(hud().view().levels()[27 - 15], 0.25);
    EXPECT_EQ(hud().view().levels()[27 - 14], 1);

    // 64.4 s gives 966 more ticks, so 15 + 966 = 981 after the first frame. The clock reads 65.4 s
    // and is drawn as "1:05".
    loop.advance(64s + 400ms);
    EXPECT_EQ(*asked, 1 + 981);
    EXPECT_EQ(drawnTime(hud().view()), "1:05");
    EXPECT_EQ(loop.pendingTimers(), 1u);
}

TEST_F(HUD, ShowingAgainRestartsTimeAndHistoryWithOneTimer) {
    hud().show();
    loop.advance(30s);
    *level = 0.8;
    // Showing again replaces the running timer instead of adding a second one. The next second
    // then gives exactly 15 asks and no extra first-frame ask. Each show brings the panel to the
    // front once.
    hud().show();
    EXPECT_EQ(loop.pendingTimers(), 1u);
    EXPECT_EQ(hud().view().elapsed, 0);
    const int before = *asked;
    loop.advance(1s);
    EXPECT_EQ(*asked - before, 15);
    EXPECT_NEAR(hud().view().elapsed, 1.0, 1e-6);
    EXPECT_EQ(panel->ordersFront, 2);
}

TEST_F(HUD, HiddenItAsksNothingAndNextShowStartsFromZero) {
    hud().show();
    loop.advance(5s);
    hud().hide();
    EXPECT_FALSE(hud().isRefreshing());
    EXPECT_EQ(loop.pendingTimers(), 0u);
    const int askedBefore = *asked;
    const int redrawsBefore = panel->redrawRequests;
    loop.advance(60s);
    EXPECT_EQ(*asked, askedBefore);
    EXPECT_EQ(panel->redrawRequests, redrawsBefore);
    hud().hide();  // again: nothing changes
    EXPECT_FALSE(panel->visible);

    *level = 0.4;
    hud().show();
    EXPECT_EQ(drawnTime(hud().view()), "0:00");
    const auto& levels = hud().view().levels();
    for (std::size_t i = 0; i + 1 < levels.size(); ++i) EXPECT_EQ(levels[i], 0) << i;
    EXPECT_EQ(levels.back(), 0.4);
}

TEST_F(HUD, StopButtonCallsTheStopActionOnly) {
    hud().show();
    // The view point 253,29 is inside the stop button, and the screen point is the panel origin
    // 580,81 plus that offset.
    panel->contentView->mouseDown({{253, 29}, {833, 110}});
    EXPECT_EQ(*stops, 1);
    EXPECT_TRUE(panel->visible);  // hiding is the controller's decision
}

TEST_F(HUD, ATickAfterTheHUDIsGoneDoesNothing) {
    hud().show();
    loop.advance(1s);
    const int askedBefore = *asked;
    hud_.reset();
    EXPECT_TRUE(panel->destroyed);
    loop.advance(1s);
    EXPECT_EQ(*asked, askedBefore);
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

// Holds back posted work until the test releases it, so the HUD can be destroyed between a
// tick and the refresh it posted.
class HeldBackLoop final : public MainLoop {
public:
    // Timers still run on the inner loop, but posted work waits in held until the test runs it. A
    // tick and the refresh it posts can therefore be split apart.
    explicit HeldBackLoop(sim::SimMainLoop& inner) : inner_(inner) {}
    void post(std::function<void()> work) override { held.push_back(std::move(work)); }
    std::shared_ptr<ScheduledCall> schedule(Clock::duration delay,
                                            std::function<void()> work) override {
        return inner_.schedule(delay, std::move(work));
    }
    Clock::time_point now() const override { return inner_.now(); }

    std::deque<std::function<void()>> held;

private:
    sim::SimMainLoop& inner_;
};

TEST_F(HUD, ARefreshPostedBeforeTheHUDWentAwayDoesNothing) {
    HeldBackLoop heldBack(loop);
    auto early = make(heldBack);
    early->show();
    EXPECT_EQ(*asked, 1);
    loop.advance(RecordingHUD::refreshInterval);
    ASSERT_EQ(heldBack.held.size(), 1u);
    EXPECT_EQ(*asked, 1);  // the tick itself does not refresh

    // While it is alive, the posted refresh runs.
    heldBack.held.front()();
    heldBack.held.pop_front();
    EXPECT_EQ(*asked, 2);

    // The second tick posts a refresh. The HUD is destroyed before that refresh runs, and when it
    // does run it must not ask for a level.
    loop.advance(RecordingHUD::refreshInterval);
    ASSERT_EQ(heldBack.held.size(), 1u);
    early.reset();
    heldBack.held.front()();
    EXPECT_EQ(*asked, 2);
}

// The real HUD on the controller: created on first use, fed by the recorder, stopped by its
// button.
TEST(HUDWithController, ShowsWhileRecordingAndItsButtonStopsTheDictation) {
    sim::SimPlatform platform;
    auto panel = std::make_shared<sim::SimHUDPanelState>();
    panel->mainScreenVisibleFrame = desktop;
    auto environment = platform.environment();
    // The controller gets the recording HUD through its factory, so it first exists when recording
    // starts.
    environment.makeHUD = makeRecordingHUDFactory(platform.loop, sim::SimHUDPanel::factory(panel));
    auto delegate = AppDelegate::create(environment);
    delegate->applicationDidFinishLaunching();
    EXPECT_FALSE(delegate->hasRecordingHUD());

    platform.recorder.level = 0.36;
    platform.statusItem.action(ClickKind::leftMouseUp);
    platform.loop.runUntilIdle();
    ASSERT_EQ(delegate->phase(), DictationPhase::recording);
    EXPECT_TRUE(panel->visible);
    EXPECT_EQ(panel->frame.origin, (Point{580, 81}));

    // After 200 ms, three ticks of 1/15 s have run. The level from the first frame sits at index
    // 27 - 3 = 24.
    platform.loop.advance(200ms);
    ASSERT_NE(panel->contentView, nullptr);
    auto* view = dynamic_cast<RecordingHUDView*>(panel->contentView);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->levels().back(), 0.36);
    EXPECT_EQ(view->levels()[24], 0.36);

    // View point 240,20 is in the stop button. Pressing it moves the controller to transcribing,
    // and the controller hides the panel and stops the recorder.
    view->mouseDown({{240, 20}, {820, 101}});
    EXPECT_EQ(delegate->phase(), DictationPhase::transcribing);
    EXPECT_FALSE(panel->visible);
    EXPECT_FALSE(platform.recorder.recording);
    platform.loop.runUntilIdle();  // lets the cancelled recording limit wind down
}

}  // namespace
}  // namespace plim
