// The HUD on a real X display with a window manager and compositor, next to a real GTK text
// field that has the keyboard focus. Run inside scripts/desktop-session.

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "hud/RecordingHUD.hpp"
#include "hud/RecordingHUDView.hpp"
#include "platform/linux/common/QtMainLoop.hpp"
#include "platform/linux/hud/QtHUDPanel.hpp"
#include "support/QtDesktop.hpp"

namespace plim::linux_desktop {
namespace {

using namespace std::chrono_literals;

using test::activeWindow;
using test::geometryOf;
using test::run;
using test::runFor;
using test::TextField;
using test::waitUntil;
using test::workArea;

class HUDOnDesktop : public ::testing::Test {
protected:
    // Before any member: a process started without the application's event loop is never
    // heard from.
    static void SetUpTestSuite() {
        if (std::getenv("DISPLAY")) test::ensureApplication(false);
    }

    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/desktop-session";
        ASSERT_TRUE(field.ready()) << "the text field never got the focus (window "
                                   << field.window() << ", active " << activeWindow() << ")";

        hud = makeQtHUDFactory(loop, DesktopSession::current())(
            [this] {
                ++levelsAsked;
                // A lively, never silent level, so that every slot shows a bar.
                return 0.15 + 0.85 * std::abs(std::sin(levelsAsked * 0.45));
            },
            [this] {
                ++stops;
                hud->hide();  // as the controller does when it stops
            });
        hud->show();
        auto& recording = dynamic_cast<RecordingHUD&>(*hud);
        panel = &dynamic_cast<QtHUDPanel&>(recording.panel());
        window = static_cast<unsigned long>(panel->window().winId());

        // Where the panel belongs: bottom centre of the work area, 56 points above its
        // lower edge, in X's top-down coordinates.
        const QRect area = workArea();
        expectedX = area.x() + area.width() / 2 - 140;
        expectedY = area.y() + area.height() - 56 - 58;
        ASSERT_TRUE(waitUntil([&] {
            const auto g = geometryOf(window);
            return g.viewable && g.x == expectedX && g.y == expectedY;
        })) << "expected the HUD at "
            << expectedX << ", " << expectedY;
    }
    void TearDown() override { hud.reset(); }

    // Presses and releases the primary button at a point of the HUD, in its top-down pixels.
    void clickAt(int x, int y) {
        const auto g = geometryOf(window);
        run("xdotool", {"mousemove", "--sync", QString::number(g.x + x), QString::number(g.y + y),
                        "click", "1"});
    }

    QtMainLoop loop;
    TextField field{QStringLiteral(PLIM_HUD_TEST_DIR "/text_field.py")};
    std::unique_ptr<DictationHUD> hud;
    QtHUDPanel* panel = nullptr;
    unsigned long window = 0;
    int expectedX = 0, expectedY = 0;
    int levelsAsked = 0;
    int stops = 0;
};

TEST_F(HUDOnDesktop, AppearsAtTheBottomCentreOnTopOfEverythingWithoutTakingTheFocus) {
    // The HUD refreshes on its own until every slot of the history holds a level.
    ASSERT_TRUE(waitUntil([&] {
        return levelsAsked >= static_cast<int>(RecordingHUDView::historyLength);
    })) << "the HUD did not refresh on its own: "
        << levelsAsked << " levels asked";
    EXPECT_EQ(geometryOf(window).width, 280);
    EXPECT_EQ(geometryOf(window).height, 58);

    // The field keeps the focus while the HUD shows and refreshes.
    EXPECT_EQ(activeWindow(), field.window());
    EXPECT_FALSE(field.lostFocus());

    // Above the others and on every workspace.
    const QString state = run("xprop", {"-id", QString::number(window), "_NET_WM_STATE"});
    EXPECT_TRUE(state.contains("_NET_WM_STATE_ABOVE")) << state.toStdString();
    if (run("xprop", {"-root", "_NET_SUPPORTED"}).contains("_NET_WM_STATE_STICKY")) {
        EXPECT_TRUE(state.contains("_NET_WM_STATE_STICKY")) << state.toStdString();
    }
    const QString desktop = run("xprop", {"-id", QString::number(window), "_NET_WM_DESKTOP"});
    EXPECT_TRUE(desktop.endsWith("4294967295")) << desktop.toStdString();

    // Keys typed now still reach the field.
    EXPECT_EQ(activeWindow(), field.window());
    run("xdotool", {"type", "--delay", "20", "hello"});
    EXPECT_TRUE(field.hasText("hello"));

    // What the user sees.
    const QString artifacts = test::artifactsDirectory();
    const QString shot = artifacts + "/hud-desktop.png";
    run("import", {"-window", "root", shot});
    QImage screen(shot);
    ASSERT_FALSE(screen.isNull()) << "no screenshot at " << shot.toStdString();
    const QImage hudShot = screen.copy(expectedX - 16, expectedY - 16, 280 + 32, 58 + 32);
    hudShot.save(artifacts + "/hud-panel.png");

    // Spot checks in the panel's top-down pixels (view y = 58 - pixel y).
    auto pixel = [&](int x, int y) { return screen.pixelColor(expectedX + x, expectedY + y); };
    const QColor background = pixel(100, 8);
    EXPECT_LT(background.lightness(), 60) << "background is not dark";
    const QColor button = pixel(253, 15);
    EXPECT_GT(button.red(), 200);
    EXPECT_LT(button.green(), 100);
    EXPECT_LT(button.blue(), 100);
    EXPECT_GT(pixel(253, 29).lightness(), 220) << "no white square in the stop button";
    EXPECT_GT(pixel(157, 29).lightness(), 180) << "no bar in the newest slot";
    EXPECT_GT(pixel(17, 29).lightness(), 180) << "no bar in the oldest slot";

    // On another workspace it is there too, and it does not take the focus there either.
    if (run("xdotool", {"get_num_desktops"}).toInt() > 1) {
        run("xdotool", {"set_desktop", "1"});
        EXPECT_TRUE(waitUntil([&] {
            return !geometryOf(field.window()).viewable && geometryOf(window).viewable;
        })) << "the HUD did not follow to another workspace";
        EXPECT_NE(activeWindow(), window);
        run("xdotool", {"set_desktop", "0"});
        EXPECT_TRUE(waitUntil([&] { return activeWindow() == field.window(); }));
    }
}

TEST_F(HUDOnDesktop, DragsWithTheMouseAndItsButtonStopsWithoutTakingTheFocus) {
    // Drag from the level area: the panel follows the mouse on screen.
    auto g = geometryOf(window);
    run("xdotool", {"mousemove", "--sync", QString::number(g.x + 60), QString::number(g.y + 29),
                    "mousedown", "1", "mousemove", "--sync", QString::number(g.x + 160),
                    QString::number(g.y - 11), "mouseup", "1"});
    EXPECT_TRUE(waitUntil([&] {
        const auto moved = geometryOf(window);
        return moved.x == expectedX + 100 && moved.y == expectedY - 40;
    })) << "the HUD did not follow the drag";
    EXPECT_EQ(stops, 0);

    clickAt(253, 29);
    EXPECT_TRUE(waitUntil([&] { return stops == 1; })) << "the stop button did not stop";
    EXPECT_TRUE(waitUntil([&] { return !geometryOf(window).viewable; }));

    EXPECT_EQ(activeWindow(), field.window());
    EXPECT_FALSE(field.lostFocus());
    run("xdotool", {"type", "--delay", "20", "ok"});
    EXPECT_TRUE(field.hasText("ok"));

    // Shown again, it stays where the user left it.
    hud->show();
    EXPECT_TRUE(waitUntil([&] {
        const auto again = geometryOf(window);
        return again.viewable && again.x == expectedX + 100 && again.y == expectedY - 40;
    }));
    EXPECT_EQ(activeWindow(), field.window());
}

}  // namespace
}  // namespace plim::linux_desktop
