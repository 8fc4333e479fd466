/*
 * Tests the Qt tray adapter directly under a QApplication created without a display.
 * buildStatusMenu turns MenuItems into QActions, QtStatusItem maps tray activations to ClickKinds
 * and shows images and tooltips, and the tray icons are painted to measure how legible they are.
 * QtMainLoop takes posts from other threads, and the sound settings command is chosen per desktop.
 * Each test builds its own objects; they share only the application made once for the suite.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/linux/common/QtMainLoop.hpp"
#include "platform/linux/tray/QtStatusItem.hpp"
#include "platform/linux/tray/SoundSettings.hpp"
#include "platform/linux/tray/TrayIcons.hpp"
#include "support/QtTestSupport.hpp"

namespace plim::linux_desktop {
namespace {

class TrayAdapter : public ::testing::Test {
protected:
    // Widgets and actions need an application object; it is made once for the whole suite, before
    // any test runs.
    static void SetUpTestSuite() { plim::test::ensureApplication(true); }
};

TEST_F(TrayAdapter, MenuShowsTitlesShortcutsDisabledLineAndSeparator) {
    int settingsOpened = 0;
    int quits = 0;
    // The same shape as an error-phase menu: a disabled status line, a separator and two commands
    // with shortcuts.
    const std::vector<MenuItem> items{
        {MenuItem::Kind::item, "Error: No speech was transcribed.", "", false, {}},
        MenuItem::separator(),
        {MenuItem::Kind::item, "Settings\u2026", ",", true, [&] { ++settingsOpened; }},
        {MenuItem::Kind::item, "Quit Plim", "q", true, [&] { ++quits; }},
    };
    auto menu = buildStatusMenu(items);
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);

    EXPECT_EQ(actions[0]->text(), QStringLiteral("Error: No speech was transcribed."));
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[0]->shortcut().isEmpty());
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), QString::fromUtf8("Settings\u2026"));
    // The key equivalents "," and "q" become Control shortcuts, shown in the menu.
    EXPECT_EQ(actions[2]->shortcut().toString(QKeySequence::PortableText), "Ctrl+,");
    EXPECT_EQ(actions[3]->shortcut().toString(QKeySequence::PortableText), "Ctrl+Q");
    EXPECT_TRUE(actions[2]->isShortcutVisibleInContextMenu());
    EXPECT_TRUE(actions[3]->isEnabled());

    // Triggering the disabled action runs nothing, so each counter ends at 1 from the two enabled
    // triggers.
    actions[0]->trigger();  // disabled: nothing
    actions[2]->trigger();
    actions[3]->trigger();
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(quits, 1);
}

TEST_F(TrayAdapter, MenuLinesShowTheirTitlesCharacterForCharacter) {
    // Qt reads '&' in an action's text as a mnemonic marker: drawn, a lone '&' vanishes and
    // the next letter is underlined. What the menu shows (and tells screen readers) must be
    // the title itself.
    const std::vector<std::string> titles{
        "Error: Allow Plim in System Settings > Privacy & Security > Accessibility.",
        "Error: a && b, &x, trailing &",
        "Settings\u2026",
    };
    std::vector<MenuItem> items;
    for (const auto& title : titles) items.push_back({MenuItem::Kind::item, title, "", false, {}});
    // Titles with '&' check that each is drawn as written rather than taken as a mnemonic.
    auto menu = buildStatusMenu(items);
    // The accessibility tree gives each entry's name as a screen reader gets it, which is what the
    // menu shows.
    QAccessibleInterface* drawn = QAccessible::queryAccessibleInterface(menu.get());
    ASSERT_TRUE(drawn);
    ASSERT_EQ(drawn->childCount(), static_cast<int>(titles.size()));
    for (int i = 0; i < drawn->childCount(); ++i) {
        EXPECT_EQ(drawn->child(i)->text(QAccessible::Name).toStdString(), titles[i]);
    }
}

// Activation reasons from the tray icon must reach the item's action as ClickKinds.
TEST_F(TrayAdapter, ClicksReachTheActionWithTheirKind) {
    QtStatusItem item;
    std::vector<ClickKind> seen;
    item.setAction([&](ClickKind click) { seen.push_back(click); });

    using R = QSystemTrayIcon::ActivationReason;
    // Five reasons are emitted in order and exactly three clicks must come out: left, right, left.
    for (R reason : {R::Trigger, R::Context, R::DoubleClick, R::MiddleClick, R::Unknown}) {
        Q_EMIT item.trayIcon().activated(reason);
    }
    EXPECT_EQ(seen, (std::vector<ClickKind>{ClickKind::leftMouseUp, ClickKind::rightMouseUp,
                                            ClickKind::leftMouseUp}))
        << "the middle button sends no action";
}

// The item reports every setter to the trace as a tab-separated line, which lets the test check
// the calls in order.
TEST_F(TrayAdapter, ImageAndToolTip) {
    std::vector<QString> trace;
    QtStatusItem item([&](const QString& line) { trace.push_back(line); });
    EXPECT_FALSE(item.isVisible()) << "no image yet";

    item.setImage("waveform.badge.mic", "Plim Ready");
    item.setToolTip("Plim: Ready");
    EXPECT_FALSE(item.trayIcon().icon().isNull());
    EXPECT_TRUE(item.isVisible());
    EXPECT_EQ(item.trayIcon().toolTip(), QStringLiteral("Plim: Ready"));

    // An unknown symbol still reaches the trace, but it leaves the icon null.
    item.setImage("no.such.symbol", "Plim Ready");
    EXPECT_TRUE(item.trayIcon().icon().isNull()) << "an unknown name clears the image";
    EXPECT_EQ(trace,
              (std::vector<QString>{"image\twaveform.badge.mic\tPlim Ready", "tooltip\tPlim: Ready",
                                    "image\tno.such.symbol\tPlim Ready"}));
}

// ---- the icons

double luminance(QColor c) {
    // Weights red, green and blue by 0.2126, 0.7152 and 0.0722 on the 0 to 1 channel values; they
    // sum to 1, so white is 1.0 and black 0.0.
    return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
}

// The share of the square whose pixels stand out clearly from the panel behind them.
double standsOut(const QImage& image, QColor panel) {
    // Counts pixels whose luminance differs from the panel's by more than 0.3; on #000000 a pixel
    // needs luminance above 0.3 to count.
    int distinct = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (std::abs(luminance(image.pixelColor(x, y)) - luminance(panel)) > 0.3) ++distinct;
        }
    }
    // Divides by the pixel count: a 16 px square with 64 distinct pixels gives 64 / 256 = 0.25.
    return double(distinct) / (image.width() * image.height());
}

// Paints every phase icon at five sizes on five panels and requires each rendering to stand out;
// the renderings are also laid out on one sheet for viewing.
TEST_F(TrayAdapter, EveryPhaseSymbolHasItsOwnIconLegibleOnLightAndDarkPanels) {
    const int sizes[] = {16, 22, 24, 32, 48};
    // Light and dark panels, where the whole shape must stand out, and a mid-tone coloured one,
    // where at least the glyph inside must.
    const QColor panels[] = {QColor("#f6f6f6"), QColor("#ffffff"), QColor("#1e1e1e"),
                             QColor("#000000"), QColor("#3c6ea8")};
    // The share of pixels that must stand out, one per panel in the same order; the mid-tone blue
    // only needs the inner glyph, so 8% is enough there.
    const double enough[] = {0.25, 0.25, 0.25, 0.25, 0.08};
    // Cells are 60 px square: 25 columns for five panels times five sizes, and one row per symbol.
    QImage sheet(60 * 5 * 5, 60 * int(traySymbolNames.size()), QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter sheetPainter(&sheet);
    std::vector<QImage> drawn;

    for (std::size_t row = 0; row < traySymbolNames.size(); ++row) {
        const auto name = traySymbolNames[row];
        SCOPED_TRACE(std::string(name));
        // Each symbol's themed icon name is its own name prefixed with "plim-".
        EXPECT_EQ(trayIconName(name), QStringLiteral("plim-") + QString::fromUtf8(name.data()));
        const QIcon icon = trayIcon(name);
        ASSERT_FALSE(icon.isNull());
        for (int p = 0; p < 5; ++p) {
            for (int s = 0; s < 5; ++s) {
                QImage image(sizes[s], sizes[s], QImage::Format_ARGB32);
                image.fill(panels[p]);
                QPainter painter(&image);
                icon.paint(&painter, image.rect());
                painter.end();
                EXPECT_GT(standsOut(image, panels[p]), enough[p])
                    << sizes[s] << " px on " << panels[p].name().toStdString();
                // Keeps only the renderings on the first panel, five per symbol in size order, so
                // indices that are multiples of 5 hold each symbol's 16 px image.
                if (p == 0) drawn.push_back(image);
                // Cell column p * 5 + s puts the five sizes of one panel next to each other; the
                // image is centred in its cell.
                const QRect cell((p * 5 + s) * 60, int(row) * 60, 60, 60);
                sheetPainter.fillRect(cell, panels[p]);
                sheetPainter.drawImage(cell.center() - QPoint(sizes[s] / 2, sizes[s] / 2), image);
            }
        }
    }
    sheetPainter.end();
    // Five different pictures, not one drawn five times.
    for (std::size_t a = 0; a < drawn.size(); a += 5) {
        for (std::size_t b = a + 5; b < drawn.size(); b += 5) EXPECT_NE(drawn[a], drawn[b]);
    }
    // A name outside the symbol list gives a null icon and an empty icon name.
    EXPECT_TRUE(trayIcon("mic").isNull());
    EXPECT_TRUE(trayIconName("waveform").isEmpty());

    // Saves the sheet only when the environment names a folder for it.
    const QString artifacts = qEnvironmentVariable("PLIM_TEST_ARTIFACTS");
    if (!artifacts.isEmpty()) {
        QDir().mkpath(artifacts);
        sheet.save(artifacts + QStringLiteral("/tray-icons.png"));
    }
}

// ---- the microphone settings link

struct SettingsRow {
    // The desktop name as given to chooseSoundSettingsCommand.
    const char* desktop;
    QStringList installed;
    // The command to run, or empty when nothing suitable is installed.
    std::optional<SettingsCommand> expected;
};

// Work posted from other threads (the upload's outcome, the permission answer, a recording's
// interruption) runs on the main thread, each thread's in the order it was posted.
TEST_F(TrayAdapter, WorkPostedFromOtherThreadsRunsOnTheMainThreadInOrder) {
    // Four threads post 500 tasks each; the test then checks that every task ran on the main
    // thread and that each thread's tasks kept their posting order.
    QtMainLoop loop;
    constexpr int threads = 4;
    constexpr int posts = 500;
    const auto mainThread = std::this_thread::get_id();
    // Only the posted tasks write these, and they run on the main thread, so no lock is needed.
    std::vector<std::vector<int>> seen(threads);  // main thread only
    int offMain = 0;
    {
        // The jthreads join when this block ends, so every post has been made before the wait
        // begins.
        std::vector<std::jthread> posters;
        for (int t = 0; t < threads; ++t) {
            posters.emplace_back([&, t] {
                for (int i = 0; i < posts; ++i) {
                    loop.post([&, t, i] {
                        if (std::this_thread::get_id() != mainThread) ++offMain;
                        seen[t].push_back(i);
                    });
                }
            });
        }
    }
    // Turns the loop until all 4 × 500 = 2000 tasks have run.
    EXPECT_TRUE(plim::test::waitUntil([&] {
        int total = 0;
        for (const auto& s : seen) total += static_cast<int>(s.size());
        return total == threads * posts;
    }));
    EXPECT_EQ(offMain, 0);
    // Each poster's indices must come out ascending, which is its posting order.
    for (const auto& s : seen) EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
}

// The desktop's own settings program wins even when a volume control is installed, and
// ubuntu:GNOME counts as GNOME. KDE falls back to systemsettings5, and without the desktop's own
// program pavucontrol is used. Another desktop's program is never chosen.
TEST(SoundSettings, PicksTheDesktopsOwnSettingsElseAVolumeControlElseNothing) {
    const SettingsCommand gnome{"gnome-control-center", {"sound"}};
    const SettingsCommand plasma{"systemsettings", {"kcm_pulseaudio"}};
    const SettingsCommand plasma5{"systemsettings5", {"kcm_pulseaudio"}};
    const SettingsCommand volume{"pavucontrol", {"--tab=4"}};
    const SettingsRow rows[] = {
        {"GNOME", {"gnome-control-center", "pavucontrol"}, gnome},
        {"ubuntu:GNOME", {"gnome-control-center"}, gnome},
        {"KDE", {"systemsettings", "gnome-control-center"}, plasma},
        {"KDE", {"systemsettings5"}, plasma5},
        {"XFCE", {"pavucontrol", "gnome-control-center"}, volume},
        {"GNOME", {"pavucontrol"}, volume},
        {"", {"pavucontrol"}, volume},
        // Another desktop's settings program is not started outside that desktop.
        {"XFCE", {"gnome-control-center", "systemsettings"}, std::nullopt},
        {"GNOME", {}, std::nullopt},
    };
    for (const auto& row : rows) {
        // The lambda answers from the row's installed list rather than from the system, so each
        // row fixes which programs exist.
        const auto chosen = chooseSoundSettingsCommand(
            row.desktop, [&](const QString& program) { return row.installed.contains(program); });
        EXPECT_EQ(chosen, row.expected)
            << row.desktop << " " << row.installed.join(',').toStdString();
    }
}

}  // namespace
}  // namespace plim::linux_desktop
