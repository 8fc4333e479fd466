// Dictation into applications users dictate into: terminals, browsers and editors, each
// checked by reading what arrived (run inside scripts/desktop-session).

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "insertion/FocusInjector.hpp"
#include "platform/linux/common/QtMainLoop.hpp"
#include "platform/linux/insertion/AtspiBus.hpp"
#include "platform/linux/insertion/LinuxInsertionPorts.hpp"
#include "support/BrowserPage.hpp"
#include "support/DesktopHarness.hpp"
#include "support/InsertAndWait.hpp"
#include "support/QtTestSupport.hpp"
#include "support/Skip.hpp"

// Last: Xlib's macros would clash with the headers above.
#include <X11/XKBlib.h>

namespace plim {
namespace {

using namespace test;

// ---- terminals: `cat` writes what the terminal receives into a file

struct TerminalCase {
    const char* name;
    // Whether the terminal shows its screen on the accessibility bus: a paste there is seen
    // arriving, elsewhere it cannot be.
    bool readable;
    // The window's class, where the window belongs to another process than the one started.
    const char* windowClass = nullptr;
};

void PrintTo(const TerminalCase& t, std::ostream* out) {
    *out << t.name;
}

class Terminal : public OnTheDesktop, public ::testing::WithParamInterface<TerminalCase> {};

TEST_P(Terminal, PastesWithTheChordTheTerminalUnderstands) {
    const TerminalCase terminal = GetParam();
    const std::string name = terminal.name;
    QTemporaryDir directory;
    const std::string file = directory.path().toStdString() + "/received";
    // The terminal echoes what it receives, as a shell does.
    const std::string shell = "stty -icanon; exec cat > " + file;
    std::vector<std::string> argv;
    if (name == "xterm") {
        argv = {"xterm", "-e", "sh", "-c", shell};
    } else if (name == "sakura") {
        argv = {"sakura", "-x", "sh -c '" + shell + "'"};
    } else {
        argv = {name, "--", "sh", "-c", shell};
    }
    ::setenv("LANG", "C.UTF-8", 1);
    ChildProcess app(argv, false);
    ASSERT_TRUE(waitUntil([&] { return std::ifstream(file).good(); }, 20s)) << "no shell ran";
    pid_t pid = app.pid();
    if (terminal.windowClass) {
        // The window belongs to a server the command asked over D-Bus.
        waitUntil(
            [&] {
                pid = std::atoi(runCommand({"xdotool", "search", "--class", terminal.windowClass,
                                            "getwindowpid"})
                                    .c_str());
                return pid > 0;
            },
            20s);
        ASSERT_GT(pid, 0) << "no " << name << " window";
    }
    auto target = capture(pid, terminal.readable);
    ASSERT_TRUE(target) << name << " never came to the front";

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
    expectClipboardAfter(result, terminal.readable);
    std::printf("[apps] %s | %s | %s | %.0f ms\n", name.c_str(),
                name == "xterm" ? "Shift+Insert (primary), unreadable" : "Ctrl+Shift+V, read back",
                pathOf(result), took);
    if (terminal.windowClass) runCommand({"xdotool", "key", "--clearmodifiers", "ctrl+d"});
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, Terminal,
    ::testing::Values(TerminalCase{"xterm", false}, TerminalCase{"sakura", true},
                      TerminalCase{"gnome-terminal", true, "gnome-terminal-server"}),
    [](const auto& test) {
        std::string name = test.param.name;
        std::erase(name, '-');
        return name;
    });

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

// Editors of other kinds on a file, the caret where they open it (its start); what arrived is
// read back from the file they save.
struct EditorCase {
    const char* name;
    std::vector<std::string> argv;      // the file's path follows
    std::vector<std::string> saveKeys;  // xdotool's names
    // Whether the editor shows the document's text to assistive technologies.
    bool readable;
};

void PrintTo(const EditorCase& e, std::ostream* out) {
    *out << e.name;
}

class Editor : public OnTheDesktop, public ::testing::WithParamInterface<EditorCase> {};

TEST_P(Editor, GetsTheTextOnceAtTheCaret) {
    const EditorCase editor = GetParam();
    QTemporaryDir directory;
    const std::string original = firstLine + "\n" + secondLine + "\n";
    const std::string file = directory.path().toStdString() + "/notes.txt";
    std::ofstream(file) << original;
    // Settings and remembered places of its own.
    const std::string home = directory.path().toStdString();
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        ::setenv(variable, (home + "/" + variable).c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    // No desktop portal: it would mount a file system into the session for the document.
    ::setenv("GDK_DEBUG", "no-portals", 1);
    auto argv = editor.argv;
    argv.push_back(file);
    ChildProcess app(argv, false);
    for (const char* variable :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "GSETTINGS_BACKEND", "GDK_DEBUG"})
        ::unsetenv(variable);
    auto target = capture(app.pid(), editor.readable);
    ASSERT_TRUE(target) << editor.name << " never came to the front";
    // Editors place the caret once the document has loaded.
    runFor(1s);

    SteadyClock::time_point started;
    const auto result = insert(*target, started);
    const double took = millisecondsSince(started);
    EXPECT_EQ(result, InjectionResult::inserted());
    expectClipboardAfter(result, editor.readable);

    std::string saved;
    waitUntil(
        [&] {
            std::vector<std::string> save{"xdotool", "key", "--clearmodifiers"};
            save.insert(save.end(), editor.saveKeys.begin(), editor.saveKeys.end());
            runCommand(save);
            std::ifstream in(file);
            saved.assign(std::istreambuf_iterator<char>(in), {});
            return saved != original;
        },
        10s);
    EXPECT_EQ(saved, words + original) << "the text arrives once, at the caret";
    std::printf("[apps] %s | %s | %s | %.0f ms\n", editor.name,
                editor.readable ? "paste, read back" : "paste, unreadable", pathOf(result), took);
}

INSTANTIATE_TEST_SUITE_P(
    Editors, Editor,
    ::testing::Values(
        // GTK 4: its text views take no written text, only a paste, and show their text.
        EditorCase{"gnome-text-editor", {"gnome-text-editor", "--standalone"}, {"ctrl+s"}, true},
        // Yanks on Shift+Insert; Control+V scrolls.
        EditorCase{"emacs", {"emacs", "-Q", "--no-splash"}, {"ctrl+x", "ctrl+s"}, false}),
    [](const auto& test) {
        std::string name = test.param.name;
        std::erase(name, '-');
        return name;
    });

// An application that shows a paste late, as Gecko does on a busy machine: it is held still
// for a while from the paste keystroke on.
class HeldAfterKeystroke final : public KeyEvents {
public:
    HeldAfterKeystroke(KeyEvents& keys, pid_t pid, std::chrono::milliseconds hold)
        : keys_(keys), pid_(pid), hold_(hold) {}
    bool reachesFrontmostWindow() override { return keys_.reachesFrontmostWindow(); }
    bool send(const Chord& chord) override {
        const bool sent = keys_.send(chord);
        ::kill(pid_, SIGSTOP);
        QTimer::singleShot(hold_, [pid = pid_] { ::kill(pid, SIGCONT); });
        return sent;
    }

private:
    KeyEvents& keys_;
    pid_t pid_;
    std::chrono::milliseconds hold_;
};

// Thunderbird's compose window (Gecko, in a profile with one account and nothing to set up):
// the body takes no written text and shows a paste late (here a second and a half after the
// keystroke). What arrived is read from the body once the watch is long over.
TEST_F(OnTheDesktop, AMailComposerGetsTheTextOnceInItsBody) {
    QTemporaryDir profile;
    std::ofstream(profile.path().toStdString() + "/user.js") <<
        R"(user_pref("mail.accountmanager.accounts", "account1,account2");
user_pref("mail.accountmanager.defaultaccount", "account1");
user_pref("mail.accountmanager.localfoldersserver", "server2");
user_pref("mail.account.account1.identities", "id1");
user_pref("mail.account.account1.server", "server1");
user_pref("mail.account.account2.server", "server2");
user_pref("mail.identity.id1.useremail", "me@example.org");
user_pref("mail.identity.id1.fullName", "Me");
user_pref("mail.identity.id1.valid", true);
user_pref("mail.identity.id1.compose_html", false);
user_pref("mail.server.server1.type", "pop3");
user_pref("mail.server.server1.hostname", "127.0.0.1");
user_pref("mail.server.server1.userName", "me");
user_pref("mail.server.server1.login_at_startup", false);
user_pref("mail.server.server2.type", "none");
user_pref("mail.server.server2.hostname", "Local Folders");
user_pref("mail.server.server2.userName", "nobody");
user_pref("mail.shell.checkDefaultClient", false);
user_pref("mail.provider.suppress_dialog_on_startup", true);
user_pref("mailnews.start_page.enabled", false);
)";
    ChildProcess app({"thunderbird", "--no-remote", "--profile", profile.path().toStdString(),
                      "-compose", "to=someone@example.org,subject=Hello"},
                     false);
    std::optional<FocusTarget> target;
    pid_t pid = 0;
    waitUntil(
        [&] {
            pid = std::atoi(
                runCommand({"xdotool", "search", "--name", "^Write: Hello", "getwindowpid"})
                    .c_str());
            return pid > 0 && (target = capture(pid, true));
        },
        60s);
    ASSERT_TRUE(target) << "no compose window";
    // The body takes the focus once the window has settled.
    runFor(1s);
    target = injector->capture().value();

    const InsertionPorts own = ports->ports();
    HeldAfterKeystroke late(own.keyEvents, pid, 1500ms);
    FocusInjector held(loop,
                       {own.accessibility, own.workspace, own.pasteboard, late, own.inputMethod});
    const auto started = SteadyClock::now();
    const auto result = insertAndWait(held, words, *target);
    const double took = millisecondsSince(started);
    EXPECT_EQ(result, InjectionResult::inserted());
    expectClipboardAfter(result);
    runFor(3s);
    std::optional<std::string> body;
    ports->accessibility.readValue(target->element, [&](AccessibilityRead read) {
        auto* text = std::get_if<std::string>(&read.value);
        body = text ? *text : "<unreadable>";
    });
    ASSERT_TRUE(waitUntil([&] { return body.has_value(); }, 5s));
    const auto first = body->find(words);
    EXPECT_NE(first, std::string::npos) << *body;
    EXPECT_EQ(body->find(words, first + 1), std::string::npos) << "twice: " << *body;
    std::printf("[apps] thunderbird compose | paste, read back | %s | %.0f ms\n", pathOf(result),
                took);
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

TEST_P(BrowserPage, TheTextareaGetsTheTextOnceAndThePasswordInputNothing) {
    dictateIntoTheTextareaThenThePasswordInput();
}

INSTANTIATE_TEST_SUITE_P(
    Browsers, BrowserPage,
    ::testing::Values(Browser{"chromium", false}, Browser{"chromium", true},
                      Browser{"chromium", false, true}, Browser{"chromium", false, false, true},
                      Browser{"chromium", false, false, false, true}, Browser{"firefox-esr", false},
                      Browser{"firefox-esr", true}),
    [](const auto& test) {
        std::string name = test.param.name;
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name + (test.param.startedBeforeAccessibility ? "StartedBeforeAccessibility" : "") +
               (test.param.forcedAccessibility ? "WithRendererAccessibility" : "") +
               (test.param.accessibilityEnvironment ? "WithAccessibilityEnvironment" : "") +
               (test.param.inputMethod ? "WithInputMethod" : "");
    });

// A daemon on which the user never selected an engine: it has none again after each dictation,
// not ours, which would stand between the user and every field they type into.
class BrowserWithoutAnInputMethodEngine : public BrowserPage {
protected:
    BrowserWithoutAnInputMethodEngine() { userEngine.clear(); }
};

TEST_P(BrowserWithoutAnInputMethodEngine, TheTextareaGetsTheTextAndNoEngineStaysSelected) {
    dictateIntoTheTextareaThenThePasswordInput();
}

INSTANTIATE_TEST_SUITE_P(Browsers, BrowserWithoutAnInputMethodEngine,
                         ::testing::Values(Browser{"chromium", false, false, false, true}),
                         [](const auto&) { return std::string("chromiumWithInputMethod"); });

// The program started after the browser, while the keyboard was already in a password input:
// the browser builds its page tree only now, and that tree does not say which field has the
// keyboard. Nothing may be pasted there on a guess, and the sentence says what happened.
class BrowserStartedFirst : public BrowserPage {
protected:
    BrowserStartedFirst() {
        firstField = "secret";
        announceInSetUp = false;
    }
};

TEST_P(BrowserStartedFirst, APasswordInputFocusedBeforeTheProgramGetsNothing) {
    setEnabled(true);
    // The dictation starts once the browser's tree is there, as a click a moment after the
    // program started would find it; a browser that never names a field is taken as it is.
    std::optional<FocusTarget> target = capture(browserPid, false);
    ASSERT_TRUE(target);
    waitUntil(
        [&] {
            auto again = injector->capture();
            if (!again) return false;
            target = again.value();
            return target->element != nullptr;
        },
        5s);
    SteadyClock::time_point started;
    auto result = insert(*target, started);
    EXPECT_EQ(result.kind, InjectionResult::Case::copied);
    EXPECT_TRUE(result.reason == FocusInjector::secureFieldMessage ||
                result.reason == FocusInjector::uncheckedFieldMessage)
        << result.reason;
    runFor(300ms);
    EXPECT_EQ(valueOf("secret"), "\"\"") << "never text in a password input";
    expectClipboardAfter(result);
    std::printf("[apps] %s, started before the program, password | %s | %s\n", GetParam().name,
                target->element ? "accessibility" : "no field", result.reason.c_str());

    // Once the user moves into another field, the tree knows where the keyboard is.
    page->send("focus notes");
    ASSERT_TRUE(page->expectLine("focused notes"));
    target = capture(browserPid, true);
    ASSERT_TRUE(target);
    result = insert(*target, started);
    const double took = millisecondsSince(started);
    EXPECT_EQ(result, InjectionResult::inserted());
    EXPECT_EQ(valueOf("notes"), "\"" + words + "\"");
    std::printf("[apps] %s, started before the program, textarea after a move | %s | %.0f ms\n",
                GetParam().name, pathOf(result), took);
}

INSTANTIATE_TEST_SUITE_P(Browsers, BrowserStartedFirst,
                         ::testing::Values(Browser{"firefox-esr", true}),
                         [](const auto&) { return std::string("firefoxesr"); });

}  // namespace
}  // namespace plim
