#pragma once

// The real program as a child process on a real X display: started with its status lines on
// stdout (PLIM_TRACE_STATUS=1), driven by synthesized clicks, looked at through screenshots.

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "support/QtTestSupport.hpp"
#include "support/Skip.hpp"
#include "support/X11Probe.hpp"

namespace plim::test {

using namespace std::chrono_literals;

// A child process of the test, stopped by its own process id.
class Child {
public:
    Child(const QString& program, const QStringList& arguments,
          const QProcessEnvironment& environment) {
        process_.setProcessEnvironment(environment);
        process_.setProgram(program);
        process_.setArguments(arguments);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, &process_, [this] {
            while (process_.canReadLine()) {
                lines_.push_back(QString::fromUtf8(process_.readLine()).chopped(1));
            }
        });
        process_.start();
        if (!process_.waitForStarted(5000)) {
            throw std::runtime_error("cannot start " + program.toStdString());
        }
    }
    ~Child() { stop(); }

    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(3000)) process_.kill();
        process_.waitForFinished(3000);
    }

    long pid() const { return static_cast<long>(process_.processId()); }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    QProcess& process() { return process_; }
    const std::vector<QString>& lines() const { return lines_; }

    // The first line from `from` on that starts with `prefix`, waiting for it.
    std::optional<QString> awaitLine(const QString& prefix, std::size_t from = 0,
                                     std::chrono::milliseconds timeout = 10s) {
        std::optional<QString> found;
        waitUntil(
            [&] {
                for (std::size_t i = from; i < lines_.size(); ++i) {
                    if (lines_[i].startsWith(prefix)) {
                        found = lines_[i];
                        return true;
                    }
                }
                return false;
            },
            timeout);
        return found;
    }

private:
    QProcess process_;
    std::vector<QString> lines_;
};

// Kept recordings of one test program never show up in the menu of another.
inline QString privateStateHome() {
    static QTemporaryDir dir;
    return dir.path();
}

inline QProcessEnvironment environmentFor(const QString& display) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_STATE_HOME", privateStateHome());
    environment.insert("DISPLAY", display);
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("PLIM_TRACE_STATUS", "1");
    return environment;
}

// Runs a short command on `display` and waits for it.
inline int run(const QString& display, const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(environmentFor(display));
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) return -1;
    return process.exitCode();
}

inline void click(const QString& display, const ScreenRect& where, int button) {
    ASSERT_EQ(run(display, "xdotool",
                  {"mousemove", QString::number(where.centerX()), QString::number(where.centerY()),
                   "click", QString::number(button)}),
              0);
}

inline void screenshot(const QString& display, const QString& name, const ScreenRect& area) {
    const QString file = artifactsDirectory() + "/" + name;
    EXPECT_EQ(run(display, "import",
                  {"-window", "root", "-crop",
                   QString("%1x%2+%3+%4").arg(area.width).arg(area.height).arg(area.x).arg(area.y),
                   "+repage", file}),
              0);
}

inline QImage grab(const QString& display, const ScreenRect& area) {
    const QString file = QDir::tempPath() + QString("/plim-grab-%1.png").arg(getpid());
    run(display, "import",
        {"-window", "root", "-crop",
         QString("%1x%2+%3+%4").arg(area.width).arg(area.height).arg(area.x).arg(area.y), "+repage",
         file});
    QImage image(file);
    QFile::remove(file);
    return image;
}

// `r` grown by `margin` on every side, kept on the 1280x800 screen.
inline ScreenRect around(const ScreenRect& r, int margin) {
    const int x = std::max(0, r.x - margin);
    const int y = std::max(0, r.y - margin);
    return {x, y, std::min(1280, r.x + r.width + margin) - x,
            std::min(800, r.y + r.height + margin) - y};
}

// The bottom-right corner where the tray sits, with the icon in it.
inline ScreenRect trayCorner(const ScreenRect& icon) {
    return around({icon.x - 200, icon.y - 30, 200 + icon.width, 30 + icon.height}, 10);
}

inline ScreenRect unite(const ScreenRect& a, const ScreenRect& b) {
    const int x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    return {x, y, std::max(a.x + a.width, b.x + b.width) - x,
            std::max(a.y + a.height, b.y + b.height) - y};
}

// The tooltip lines the program reported from line `from` on.
inline std::vector<QString> toolTips(const Child& plim, std::size_t from = 0) {
    std::vector<QString> tips;
    for (std::size_t i = from; i < plim.lines().size(); ++i) {
        if (plim.lines()[i].startsWith("tooltip\t")) tips.push_back(plim.lines()[i].mid(8));
    }
    return tips;
}

struct MenuLine {
    ScreenRect rect;
    bool enabled;
    QString shortcut;
    QString title;
};

// The items of the last menu the program opened, in order ("-" for a separator).
inline std::vector<MenuLine> lastMenu(const Child& plim) {
    std::vector<MenuLine> items;
    for (const auto& line : plim.lines()) {
        if (line == "menu-open") items.clear();
        if (line == "menu-separator") items.push_back({{}, false, "", "-"});
        if (line.startsWith("menu-item\t")) {
            const QStringList f = line.split('\t');
            items.push_back({{f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt()},
                             f[5] == "1",
                             f[6],
                             f[7]});
        }
    }
    return items;
}

// Where the program last said its icon is docked, in screen coordinates.
inline std::optional<ScreenRect> lastDocked(const Child& plim) {
    for (auto line = plim.lines().rbegin(); line != plim.lines().rend(); ++line) {
        if (!line->startsWith("docked\t")) continue;
        const QStringList f = line->split('\t');
        return ScreenRect{f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt()};
    }
    return std::nullopt;
}

// A GTK text field with the keyboard focus on `display`, where dictations go.
inline std::unique_ptr<Child> focusedGtkField(const QString& display) {
    auto gtk = std::make_unique<Child>(
        "/usr/bin/python3", QStringList{PLIM_SOURCE_DIR "/tests/insertion/apps/gtk_fields.py"},
        environmentFor(display));
    EXPECT_TRUE(gtk->awaitLine("ready", 0, 15s));
    gtk->process().write("focus text\n");
    EXPECT_TRUE(gtk->awaitLine("focused text"));
    return gtk;
}

// Tests that run in the desktop of scripts/desktop-session, with its tray host.
class InTheSessionTray : public ::testing::Test {
protected:
    void SetUp() override {
        display = qEnvironmentVariable("DISPLAY");
        trayPid = qEnvironmentVariable("PLIM_TRAY_PID").toLong();
        PLIM_SKIP_UNLESS(!display.isEmpty() && trayPid != 0,
                         "needs the virtual desktop of scripts/desktop-session");
        ensureApplication(false);
        probe = std::make_unique<X11Probe>(display.toStdString());
        ASSERT_TRUE(waitUntil([&] { return probe->trayHostPresent(); }))
            << "the session's tray host never took the _NET_SYSTEM_TRAY_S0 selection";
    }

    // Where the program's icon sits once it has docked and the tray has laid it out: X shows
    // the icon where the program last said it is docked.
    std::optional<ScreenRect> dockedIcon(const Child& program) {
        std::optional<ScreenRect> icon;
        const bool settled = waitUntil([&] {
            icon = probe->dockedWindowOf(program.pid(), trayPid);
            const auto said = lastDocked(program);
            return icon && icon == said;
        });
        return settled ? icon : std::nullopt;
    }

    // Waits until the program's menu is on screen under `item`, where a click reaches it: the
    // menu says where its items go before its window is shown.
    bool menuShownUnder(const Child& program, const ScreenRect& item) {
        return waitUntil([&] {
            for (const auto& w : probe->shownWindowsOf(program.pid(), trayPid)) {
                const ScreenRect& r = w.rect;
                if (w.overrideRedirect && r.x <= item.x && r.y <= item.y &&
                    item.x + item.width <= r.x + r.width &&
                    item.y + item.height <= r.y + r.height) {
                    return true;
                }
            }
            return false;
        });
    }

    QString display;
    long trayPid = 0;
    std::unique_ptr<X11Probe> probe;
};

// The same, with a folder of the test's own whose tmp/ stands in for the program's temporary
// folder.
class InTheSessionTrayWithScratch : public InTheSessionTray {
protected:
    void SetUp() override {
        InTheSessionTray::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(scratch.isValid());
        QDir(scratch.path()).mkpath("tmp");
    }

    QTemporaryDir scratch;
};

}  // namespace plim::test
