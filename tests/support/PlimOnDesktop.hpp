#pragma once

// The real program and the test windows it dictates into, on a Wayland desktop's session
// (GNOME, Plasma): the program with its status trace and its settings pointed at the local
// speech endpoint, and windows of each toolkit on Wayland or XWayland.

#include <QDir>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/DesktopHarness.hpp"
#include "support/QtTestSupport.hpp"
#include "support/SpeechEndpoint.hpp"

namespace plim::test {

// A test window: its toolkit ("gtk", "gtk4", "qt"), and whether it talks Wayland or X11
// (through XWayland).
struct FieldsWindow {
    std::string toolkit;
    bool wayland;
};

inline std::string nameOf(const FieldsWindow& window) {
    return window.toolkit + (window.wayland ? "_wayland" : "_xwayland");
}

// Starts `window` from the fields programs of each toolkit and waits until it shows.
inline std::unique_ptr<ChildProcess> startFieldsWindow(const FieldsWindow& window,
                                                       const std::string& gtk3Fields,
                                                       const std::string& gtk4Fields,
                                                       const std::string& qtFields) {
    const bool gtk = window.toolkit != "qt";
    const char* variable = gtk ? "GDK_BACKEND" : "QT_QPA_PLATFORM";
    const char* was = std::getenv(variable);
    const std::string previous = was ? was : "";
    ::setenv(variable, window.wayland ? "wayland" : (gtk ? "x11" : "xcb"), 1);
    const std::vector<std::string> command =
        window.toolkit == "gtk4" ? std::vector<std::string>{"/usr/bin/python3", gtk4Fields}
        : gtk                    ? std::vector<std::string>{"/usr/bin/python3", gtk3Fields}
                                 : std::vector<std::string>{qtFields};
    auto app = std::make_unique<ChildProcess>(command);
    was ? ::setenv(variable, previous.c_str(), 1) : ::unsetenv(variable);
    EXPECT_TRUE(app->expectLine("ready ")) << nameOf(window) << " window did not come up";
    return app;
}

// The recording panel's window shows, viewable, at the bottom centre of the session's 1280 x 800
// screen (280 x 58) with its top at `top`, 56 above the bottom of what the desktop's own panels
// leave free: where Plim puts it, the desktop leaving it there.
inline void expectPanelAtBottomCentre(const QWidget& panel, int top) {
    using namespace std::chrono_literals;
    const std::string window = std::to_string(panel.winId());
    const auto placed = [&] {
        const std::string info = runCommand({"xwininfo", "-id", window});
        return info.find("Absolute upper-left X:  500\n") != std::string::npos &&
               info.find("Absolute upper-left Y:  " + std::to_string(top) + "\n") !=
                   std::string::npos &&
               info.find("IsViewable") != std::string::npos;
    };
    EXPECT_TRUE(waitUntil(placed, 5s)) << runCommand({"xwininfo", "-id", window});
}

// The GTK fields window's paste target received `pasted`, and the window then reads `before`
// on the clipboard again: what the user had there came back after the paste.
inline void pasteArrivedAndClipboardCameBack(ChildProcess& window, const std::string& pasted,
                                             const std::string& before) {
    using namespace std::chrono_literals;
    EXPECT_EQ(window.expectLine("pasted "), "pasted " + pasted);
    std::optional<std::string> seen;
    waitUntil(
        [&] {
            window.send("clipboard");
            seen = window.expectLine("clipboard ");
            return seen == "clipboard " + before;
        },
        5s);
    EXPECT_EQ(seen, "clipboard " + before);
}

// Starts the program at `binary` with its status trace, its settings and state in `scratch`
// and the display platform its own choice; this process's environment is left as it was.
inline std::unique_ptr<ChildProcess> startTracedPlim(const std::string& binary,
                                                     const QString& scratch) {
    const std::map<std::string, std::string> variables{
        {"XDG_CONFIG_HOME", (scratch + "/config").toStdString()},
        {"XDG_STATE_HOME", (scratch + "/state").toStdString()},
        {"PLIM_TRACE_STATUS", "1"}};
    std::map<std::string, std::optional<std::string>> previous;
    for (const auto& [name, value] : variables) {
        const char* was = std::getenv(name.c_str());
        previous[name] = was ? std::optional<std::string>(was) : std::nullopt;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    previous["QT_QPA_PLATFORM"] = platform ? std::optional<std::string>(platform) : std::nullopt;
    ::unsetenv("QT_QPA_PLATFORM");
    auto process = std::make_unique<ChildProcess>(std::vector<std::string>{binary}, false);
    for (const auto& [name, value] : previous) {
        value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
    return process;
}

// Plim itself, with its status trace, its settings pointed at the local speech endpoint.
class PlimOnDesktop {
public:
    PlimOnDesktop(std::string binary, const QString& scratch)
        : endpoint(scratch), binary_(std::move(binary)) {
        const QString config = scratch + "/config";
        QDir().mkpath(config + "/plim");
        endpoint.configure((config + "/plim/plim.ini").toStdString(), "desktop-model");
        process = startTracedPlim(binary_, scratch);
    }
    ~PlimOnDesktop() {
        runCommand({binary_, "quit"});
        process->wait(std::chrono::seconds(10));
    }

    // `plim toggle`, what a desktop's shortcut runs.
    void toggle() const { runCommand({binary_, "toggle"}); }

    // One dictation of `phrase`, started and stopped by `trigger` once Plim is at rest (the
    // last outcome shows for a moment); the outcome's tooltip.
    std::optional<std::string> dictate(const std::function<void()>& trigger, const QString& scratch,
                                       const QString& phrase) {
        using namespace std::chrono_literals;
        if (!process->expectLine("tooltip\tPlim: Ready", 15s)) return std::nullopt;
        trigger();
        if (!process->expectLine("tooltip\tPlim: Recording", 15s)) return std::nullopt;
        if (!waitUntil([&] { return listening(process->pid()); }, 10s)) return std::nullopt;
        speak(QString::fromLocal8Bit(std::getenv("DISPLAY")), scratch, phrase);
        trigger();
        // The first word after the work is done: "Done", or the sentence that says otherwise.
        for (;;) {
            auto line = process->expectLine("tooltip\tPlim: ", 30s);
            if (!line || *line != "tooltip\tPlim: Transcribing") return line;
        }
    }

    SpeechEndpoint endpoint;
    std::unique_ptr<ChildProcess> process;

private:
    std::string binary_;
};

// `plim toggle`, what a desktop's shortcut runs, dictates into the field "text" of each window
// in turn: `start` brings the window up, `focus` gives that field the focus. Each dictation
// ends in "Done", its text arrives, and each reached the endpoint once.
inline void toggleDictatesInto(
    PlimOnDesktop& plim, const QString& scratch, const std::vector<FieldsWindow>& windows,
    const std::function<std::unique_ptr<ChildProcess>(const FieldsWindow&)>& start,
    const std::function<bool(ChildProcess&)>& focus) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(plim.endpoint.ready()) << "the speech server did not start";
    const auto toggle = [&] { plim.toggle(); };
    std::size_t dictations = 0;
    for (const FieldsWindow& window : windows) {
        SCOPED_TRACE(nameOf(window));
        auto app = start(window);
        ASSERT_TRUE(focus(*app));
        EXPECT_EQ(plim.dictate(toggle, scratch, "good morning everyone"), "tooltip\tPlim: Done");
        ++dictations;
        EXPECT_TRUE(
            waitUntil([&] { return fieldText(*app, "text") == "good morning everyone"; }, 5s))
            << fieldText(*app, "text");
    }
    EXPECT_EQ(plim.endpoint.requests().size(), dictations);
}

// The desktop's shortcut bound to `plim toggle`, pressed by `press`: it dictates into a native Qt
// field, and into a native GTK password field it gives the copy only, the field left empty.
// `focus` gives a window's field the focus, a password field when told so.
inline void shortcutDictatesAndAPasswordFieldGetsACopyOnly(
    PlimOnDesktop& plim, const QString& scratch, const std::function<void()>& press,
    const std::function<std::unique_ptr<ChildProcess>(const FieldsWindow&)>& start,
    const std::function<bool(ChildProcess&, const std::string&, bool)>& focus) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(plim.endpoint.ready()) << "the speech server did not start";

    auto qt = start({"qt", true});
    ASSERT_TRUE(focus(*qt, "text", false));
    EXPECT_EQ(plim.dictate(press, scratch, "good morning everyone"), "tooltip\tPlim: Done");
    EXPECT_TRUE(waitUntil([&] { return fieldText(*qt, "text") == "good morning everyone"; }, 5s))
        << fieldText(*qt, "text");

    auto gtk = start({"gtk", true});
    ASSERT_TRUE(focus(*gtk, "password", true));
    EXPECT_EQ(plim.dictate(press, scratch, "good morning everyone"),
              std::string("tooltip\tPlim: ") + FocusInjector::secureFieldMessage);
    EXPECT_EQ(fieldText(*gtk, "password"), "");
}

}  // namespace plim::test
