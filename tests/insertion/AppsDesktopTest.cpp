// Dictation into applications users dictate into: terminals, browsers and editors, each
// checked by reading what arrived (run inside scripts/desktop-session).

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "insertion/FocusInjector.hpp"
#include "platform/linux/common/QtMainLoop.hpp"
#include "platform/linux/insertion/AtspiBus.hpp"
#include "platform/linux/insertion/LinuxInsertionPorts.hpp"
#include "support/DesktopHarness.hpp"
#include "support/InsertAndWait.hpp"
#include "support/QtTestSupport.hpp"
#include "support/Skip.hpp"

// Last: Xlib's macros would clash with the headers above.
#include <X11/XKBlib.h>

namespace plim {
namespace {

using namespace test;
using SteadyClock = std::chrono::steady_clock;

const std::string words = "dictated words \xc3\xa9t\xc3\xa9 42";

double millisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

}  // namespace

void PrintTo(const InjectionResult& result, std::ostream* out) {
    *out << (result.kind == InjectionResult::Case::inserted ? "inserted"
                                                            : "copied: " + result.reason);
}

namespace {

const char* pathOf(const InjectionResult& result) {
    return result.kind == InjectionResult::Case::inserted ? "inserted" : "copied";
}

// The insertion stack of the program, with the desktop's accessibility announced as the
// program does at start-up.
class OnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        PLIM_SKIP_UNLESS(std::getenv("DISPLAY"), "run inside scripts/desktop-session");
        ensureApplication(false);
        ports = std::make_unique<linux_desktop::LinuxInsertionPorts>(
            linux_desktop::DesktopSession::current());
        injector = std::make_unique<FocusInjector>(loop, ports->ports());
        ASSERT_TRUE(injector->requestAccessibilityTrust());
        // What the user had copied before, held by its owner for the test's length.
        copier = std::make_unique<ChildProcess>(
            std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-i"});
        copier->send("earlier");
        copier->closeInput();
        waitUntil([] { return clipboardAs("UTF8_STRING") == "earlier\n"; }, 5s);
    }

    // Brings the application's window to the front and captures the dictation's target.
    std::optional<FocusTarget> capture(pid_t pid, bool wantElement) {
        std::optional<FocusTarget> target;
        waitUntil(
            [&] {
                ports->workspace.activate(pid, noWindow);
                if (ports->workspace.frontmostApplication() != pid) return false;
                auto captured = injector->capture();
                if (!captured || (wantElement && !captured.value().element)) return false;
                target = captured.value();
                return true;
            },
            20s);
        return target;
    }

    InjectionResult insert(const FocusTarget& target, SteadyClock::time_point& started) {
        started = SteadyClock::now();
        return insertAndWait(*injector, words, target);
    }

    // After the restore delay: the user's clipboard is back only when the text arrived.
    void expectClipboardAfter(const InjectionResult& result) {
        runFor(400ms);
        EXPECT_EQ(clipboardAs("UTF8_STRING"),
                  result.kind == InjectionResult::Case::inserted ? "earlier\n" : words);
    }

    std::unique_ptr<ChildProcess> copier;
    linux_desktop::QtMainLoop loop;
    std::unique_ptr<linux_desktop::LinuxInsertionPorts> ports;
    std::unique_ptr<FocusInjector> injector;
};

// ---- terminals: `cat` writes what the terminal receives into a file

class Terminal : public OnTheDesktop, public ::testing::WithParamInterface<const char*> {};

TEST_P(Terminal, PastesWithTheChordTheTerminalUnderstands) {
    const std::string terminal = GetParam();
    QTemporaryDir directory;
    const std::string file = directory.path().toStdString() + "/received";
    const std::string shell = "stty -icanon -echo; exec cat > " + file;
    std::vector<std::string> argv =
        terminal == "xterm" ? std::vector<std::string>{"xterm", "-e", "sh", "-c", shell}
                            : std::vector<std::string>{"sakura", "-x", "sh -c '" + shell + "'"};
    ChildProcess app(argv, false);
    ASSERT_TRUE(waitUntil([&] { return std::ifstream(file).good(); }, 20s)) << "no shell ran";
    auto target = capture(app.pid(), terminal != "xterm");
    ASSERT_TRUE(target) << terminal << " never came to the front";

    SteadyClock::time_point started;
    const auto result = insert(*target, started);
    std::string received;
    waitUntil(
        [&] {
            std::ifstream in(file);
            received.assign(std::istreambuf_iterator<char>(in), {});
            return received.size() >= words.size();
        },
        3s);
    const double took = millisecondsSince(started);
    EXPECT_EQ(result, InjectionResult::inserted());
    EXPECT_EQ(received, words) << "the text arrives once, and nothing else with it";
    expectClipboardAfter(result);
    std::printf("[apps] %s | paste %s | %s | %.0f ms\n", terminal.c_str(),
                terminal == "xterm" ? "Shift+Insert (primary)" : "Ctrl+Shift+V", pathOf(result),
                took);
}

INSTANTIATE_TEST_SUITE_P(Terminals, Terminal, ::testing::Values("xterm", "sakura"),
                         [](const auto& test) { return std::string(test.param); });

// ---- keyboard layouts: the paste chord's letter where the active layout puts it

struct Layout {
    const char* name;
    std::vector<std::string> setxkbmap;
    int activeGroup = 0;  // counted from 0, as the layouts are listed
};

// Makes the layout at `group` the active one, as the user's layout switch does.
void lockGroup(int group) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(group));
    XSync(display, False);
    XCloseDisplay(display);
}

void PrintTo(const Layout& layout, std::ostream* out) {
    *out << layout.name;
}

class KeyboardLayout : public OnTheDesktop, public ::testing::WithParamInterface<Layout> {
protected:
    void TearDown() override {
        if (std::getenv("DISPLAY")) runCommand({"setxkbmap", "-layout", "us"});
    }
};

// The layout changes while the program runs (its keystroke connection is already open), as a
// user switches layouts during a session.
TEST_P(KeyboardLayout, CtrlVPastesIntoGtkAndQtFields) {
    runCommand(GetParam().setxkbmap);
    lockGroup(GetParam().activeGroup);
    for (const std::string toolkit : {"gtk", "qt"}) {
        SCOPED_TRACE(toolkit);
        auto app = std::make_unique<ChildProcess>(
            toolkit == "gtk" ? std::vector<std::string>{"/usr/bin/python3", PLIM_GTK_FIELDS}
                             : std::vector<std::string>{PLIM_QT_FIELDS});
        ASSERT_TRUE(app->expectLine("ready ")) << toolkit << " window did not come up";
        auto target = focusField(*app, "paste", ports->workspace, *injector);
        ASSERT_TRUE(target);
        SteadyClock::time_point started;
        EXPECT_EQ(insert(*target, started), InjectionResult::inserted());
        EXPECT_EQ(app->expectLine("pasted ", 3s), "pasted " + words)
            << "Ctrl+V must arrive as Ctrl+V, not as Ctrl and the key V has in US English";
        std::printf("[apps] %s field | X11, %s | XTest Ctrl+V | %.0f ms\n", toolkit.c_str(),
                    GetParam().name, millisecondsSince(started));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, KeyboardLayout,
    ::testing::Values(Layout{"dvorak", {"setxkbmap", "-layout", "us", "-variant", "dvorak"}},
                      Layout{"russian_before_us", {"setxkbmap", "-layout", "ru,us"}},
                      // V has a key in both Latin layouts; the active one's is the one typed.
                      Layout{"dvorak_active_after_us",
                             {"setxkbmap", "-layout", "us,us", "-variant", ",dvorak"},
                             1}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- editors: multi-line documents, the text goes in at the caret between two lines

const std::string firstLine = "first line";
const std::string secondLine = "second line";

// Mousepad on `file`: its own process and settings (kept in `directory`), and the caret at the
// end of the first line.
std::unique_ptr<ChildProcess> openInMousepad(const QTemporaryDir& directory,
                                             const std::string& file) {
    ::setenv("XDG_CONFIG_HOME", directory.path().toStdString().c_str(), 1);
    auto app = std::make_unique<ChildProcess>(
        std::vector<std::string>{"mousepad", "--disable-server", "--line=1", "--column=-1", file},
        false);
    ::unsetenv("XDG_CONFIG_HOME");
    return app;
}

// Mousepad (GTK 3) on a file; what arrived is read back from the file it saves.
TEST_F(OnTheDesktop, AMultiLineGtkEditorGetsTheTextOnceAtTheCaret) {
    QTemporaryDir directory;
    const std::string file = directory.path().toStdString() + "/notes.txt";
    std::ofstream(file) << firstLine << "\n" << secondLine << "\n";
    // Its own process and settings, and the caret at the end of the first line.
    const auto app = openInMousepad(directory, file);
    auto target = capture(app->pid(), true);
    ASSERT_TRUE(target) << "mousepad never came to the front";

    SteadyClock::time_point started;
    const auto result = insert(*target, started);
    const double took = millisecondsSince(started);
    EXPECT_EQ(result, InjectionResult::inserted());
    expectClipboardAfter(result);

    const std::string expected = firstLine + words + "\n" + secondLine + "\n";
    std::string saved;
    waitUntil(
        [&] {
            runCommand({"xdotool", "key", "--clearmodifiers", "ctrl+s"});
            std::ifstream in(file);
            saved.assign(std::istreambuf_iterator<char>(in), {});
            return saved != firstLine + "\n" + secondLine + "\n";
        },
        10s);
    EXPECT_EQ(saved, expected) << "the text arrives once, at the caret";
    std::printf("[apps] mousepad | %s | %s | %.0f ms\n",
                target->element ? "accessibility" : "no field", pathOf(result), took);
}

// A large document: its whole text is what tells a write or a paste arrived, and reading it
// takes tens of milliseconds each time, which the main loop must not wait for.
TEST_F(OnTheDesktop, AFiveMegabyteDocumentInMousepadGetsTheTextOnce) {
    QTemporaryDir directory;
    const std::string file = directory.path().toStdString() + "/long.txt";
    std::string document;
    const std::string line(79, 'x');
    for (int i = 0; i < 5 * 1024 * 1024 / 80; ++i) document += line + "\n";
    std::ofstream(file) << firstLine << "\n" << document;
    const auto app = openInMousepad(directory, file);
    auto target = capture(app->pid(), true);
    ASSERT_TRUE(target) << "mousepad never came to the front";

    SteadyClock::time_point started;
    const auto result = insert(*target, started);
    EXPECT_EQ(result, InjectionResult::inserted());
    expectClipboardAfter(result);

    const std::string expected = firstLine + words + "\n" + document;
    std::string saved;
    waitUntil(
        [&] {
            runCommand({"xdotool", "key", "--clearmodifiers", "ctrl+s"});
            std::ifstream in(file);
            saved.assign(std::istreambuf_iterator<char>(in), {});
            return saved.size() != firstLine.size() + 1 + document.size();
        },
        10s);
    EXPECT_TRUE(saved == expected) << "the text arrives once, at the caret";
}

// A Qt plain-text edit (QPlainTextEdit, in a window of ours), read back from the window itself.
TEST_F(OnTheDesktop, AQtPlainTextEditGetsTheTextOnceAtTheCaret) {
    ChildProcess app({PLIM_QT_FIELDS});
    ASSERT_TRUE(app.expectLine("ready "));
    app.send("set notes " + firstLine + "\\n" + secondLine);
    ASSERT_TRUE(app.expectLine("set notes"));
    app.send("caret notes " + std::to_string(firstLine.size()));
    ASSERT_TRUE(app.expectLine("caret notes"));
    app.send("focus notes");
    ASSERT_TRUE(app.expectLine("focused notes"));
    auto target = capture(app.pid(), true);
    ASSERT_TRUE(target) << "the Qt window never came to the front";

    SteadyClock::time_point started;
    const auto result = insert(*target, started);
    const double took = millisecondsSince(started);
    EXPECT_EQ(result, InjectionResult::inserted());
    app.send("text notes");
    EXPECT_EQ(app.expectLine("text notes "),
              "text notes " + firstLine + words + "\\n" + secondLine);
    expectClipboardAfter(result);
    std::printf("[apps] Qt plain-text edit | %s | %s | %.0f ms\n",
                target->element ? "accessibility" : "no field", pathOf(result), took);
}

// ---- browsers: a local page reports every change of its fields

struct Browser {
    const char* name;
    // Started while the desktop had not announced assistive technologies.
    bool startedBeforeAccessibility;
    // Chromium's own switch that shows a page's fields to assistive technologies.
    bool forcedAccessibility = false;

    std::string title() const {
        return std::string(name) + (startedBeforeAccessibility ? " (started before)" : "") +
               (forcedAccessibility ? " (--force-renderer-accessibility)" : "");
    }
};

void PrintTo(const Browser& b, std::ostream* out) {
    *out << b.title();
}

class BrowserPage : public OnTheDesktop, public ::testing::WithParamInterface<Browser> {
protected:
    void SetUp() override {
        OnTheDesktop::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        page = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", PLIM_BROWSER_PAGE});
        auto ready = page->expectLine("ready ");
        ASSERT_TRUE(ready);
        const std::string url = ready->substr(6);
        const Browser browser = GetParam();
        if (browser.startedBeforeAccessibility) setEnabled(false);
        const std::string profile = profileDir.path().toStdString();
        std::vector<std::string> argv =
            std::string(browser.name) == "chromium"
                ? std::vector<std::string>{"chromium",
                                           "--no-sandbox",
                                           "--no-first-run",
                                           "--disable-gpu",
                                           "--password-store=basic",
                                           "--user-data-dir=" + profile,
                                           url}
                : std::vector<std::string>{"firefox-esr", "--no-remote", "--new-instance",
                                           "--profile",   profile,       url};
        if (browser.forcedAccessibility)
            argv.insert(argv.begin() + 1, "--force-renderer-accessibility");
        app = std::make_unique<ChildProcess>(argv, false);
        // The page asks for commands once it runs.
        page->send("focus notes");
        ASSERT_TRUE(page->expectLine("focused notes", 60s)) << browser.name << " showed no page";
        // The program started may hand over to another process that owns the window.
        const std::string windowPid = runCommand(
            {"xdotool", "search", "--onlyvisible", "--class",
             std::string(browser.name) == "chromium" ? "chromium" : "firefox", "getwindowpid"});
        browserPid = std::atoi(windowPid.c_str());
        ASSERT_GT(browserPid, 0) << "no browser window";
        if (browser.startedBeforeAccessibility) setEnabled(true);
    }

    static void setEnabled(bool on) {
        runCommand({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                    "/org/a11y/bus", "--method", "org.freedesktop.DBus.Properties.Set",
                    "org.a11y.Status", "IsEnabled", on ? "<true>" : "<false>"});
    }

    // Whether the field received anything, asked of the page.
    std::string valueOf(const std::string& field) {
        page->send("value " + field);
        auto line = page->expectLine("value " + field + " ", 5s);
        return line ? line->substr(7 + field.size()) : "<no answer>";
    }

    QTemporaryDir profileDir;
    std::unique_ptr<ChildProcess> page;
    std::unique_ptr<ChildProcess> app;
    pid_t browserPid = 0;
};

TEST_P(BrowserPage, TheTextareaGetsTheTextOnceAndThePasswordInputNothing) {
    const Browser browser = GetParam();
    // Firefox shows its page's fields once accessibility is announced, even after it started.
    // Chromium shows its own window on the bus when accessibility was announced as it started,
    // and a page's fields only with --force-renderer-accessibility: without it there is no
    // field to check, so nothing is pasted blindly.
    const bool fieldsShown =
        std::string(browser.name) == "firefox-esr" || browser.forcedAccessibility;
    auto target = capture(browserPid, fieldsShown);
    ASSERT_TRUE(target) << browser.name << " never came to the front";
    SteadyClock::time_point started;
    auto result = insert(*target, started);
    std::optional<std::string> arrived;
    if (result.kind == InjectionResult::Case::inserted) {
        arrived = page->expectLine("value notes ", 3s);
    }
    const double took = millisecondsSince(started);
    if (fieldsShown && result.kind == InjectionResult::Case::copied) {
        // The browser edits in another process and shows its new text late; when that takes
        // longer than Plim waits (a heavily loaded machine), the honest outcome is a copy: the
        // text may have arrived, so nothing more is written and the clipboard keeps it.
        EXPECT_TRUE(result.reason == FocusInjector::uncheckedFieldMessage ||
                    result.reason == FocusInjector::pasteFailedMessage)
            << result.reason;
        runFor(3s);
        const std::string value = valueOf("notes");
        EXPECT_TRUE(value == "\"\"" || value == "\"" + words + "\"") << "arrived twice: " << value;
    } else if (fieldsShown) {
        EXPECT_EQ(result, InjectionResult::inserted());
        EXPECT_EQ(arrived, "value notes \"" + words + "\"");
        EXPECT_EQ(valueOf("notes"), "\"" + words + "\"");
    } else {
        EXPECT_EQ(result, InjectionResult::copied(FocusInjector::uncheckedFieldMessage));
        EXPECT_EQ(valueOf("notes"), "\"\"");
    }
    expectClipboardAfter(result);
    std::printf("[apps] %s textarea | %s | %s | %.0f ms\n", browser.title().c_str(),
                target->element ? "accessibility" : "no field", pathOf(result), took);

    page->send("focus secret");
    ASSERT_TRUE(page->expectLine("focused secret"));
    target = capture(browserPid, fieldsShown);
    ASSERT_TRUE(target);
    if (fieldsShown) {
        // The focus moves inside the page a moment after the page says so.
        waitUntil(
            [&] {
                auto again = injector->capture();
                if (!again || !injector->isSecureTextField(again.value().element)) return false;
                target = again.value();
                return true;
            },
            5s);
    }
    result = insert(*target, started);
    EXPECT_EQ(result.kind, InjectionResult::Case::copied);
    EXPECT_EQ(result.reason, fieldsShown ? FocusInjector::secureFieldMessage
                                         : FocusInjector::uncheckedFieldMessage);
    runFor(300ms);
    EXPECT_EQ(valueOf("secret"), "\"\"") << "never text in a password input";
    expectClipboardAfter(result);
    std::printf("[apps] %s password | %s\n", browser.title().c_str(), result.reason.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Browsers, BrowserPage,
    ::testing::Values(Browser{"chromium", false}, Browser{"chromium", true},
                      Browser{"chromium", false, true}, Browser{"firefox-esr", false},
                      Browser{"firefox-esr", true}),
    [](const auto& test) {
        std::string name = test.param.name;
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name + (test.param.startedBeforeAccessibility ? "StartedBeforeAccessibility" : "") +
               (test.param.forcedAccessibility ? "WithRendererAccessibility" : "");
    });

}  // namespace
}  // namespace plim
