// Insertion on a real Wayland compositor (run inside scripts/wayland-session):
// sway with XWayland, native Wayland GTK and Qt windows and XWayland ones. The
// clipboard goes through the compositor's clipboard-manager protocol,
// keystrokes through its virtual keyboard or XTest, the focused field through
// the accessibility bus.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>

#include "hud/RecordingHUD.hpp"
#include "insertion/ClipboardSnapshot.hpp"
#include "insertion/FocusInjector.hpp"
#include "platform/linux/common/DesktopSession.hpp"
#include "platform/linux/common/QtMainLoop.hpp"
#include "platform/linux/common/WaylandDisplay.hpp"
#include "platform/linux/hud/QtHUDPanel.hpp"
#include "platform/linux/insertion/LinuxInsertionPorts.hpp"
#include "support/DesktopHarness.hpp"
#include "support/InsertAndWait.hpp"
#include "support/PasteboardReads.hpp"
#include "support/PlimOnDesktop.hpp"
#include "support/PrivateBus.hpp"
#include "support/QtTestSupport.hpp"
#include "support/Skip.hpp"
#include "support/SpeechEndpoint.hpp"
#include "support/StatusNotifierHost.hpp"
#include "wlr-virtual-pointer-unstable-v1-client.h"

// Last: Linux input's button codes.
#include <linux/input-event-codes.h>

namespace plim {
namespace {

using namespace test;
using namespace std::string_literals;
using SteadyClock = std::chrono::steady_clock;

const std::string transcript = "h\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93 \xf0\x9f\x98\x80 dictated";

void startApplication() {
    // Our own windows go where the program puts its own.
    if (linux_desktop::DesktopSession::current().ownWindowsOnXWayland()) {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    test::ensureApplication(false);
}

// A test window: its toolkit, and whether it talks Wayland or X11 (through
// XWayland).
struct Target {
    std::string toolkit;
    bool wayland;
};

std::string nameOf(const Target& target) {
    return target.toolkit + (target.wayland ? "_wayland" : "_xwayland");
}

void PrintTo(const Target& target, std::ostream* out) {
    *out << nameOf(target);
}

// The clipboard as another Wayland program reads it.
std::string waylandClipboardAs(const std::string& type) {
    return runCommand({"wl-paste", "--no-newline", "--type", type});
}

// A mouse of the test's own: the compositor's virtual pointer, moved in the
// output's pixels (one 1280 x 800 output), its events delivered as a real
// mouse's are.
class VirtualPointer {
public:
    VirtualPointer() {
        if (!display_ || !display_.seat()) return;
        manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
            display_.bind(&zwlr_virtual_pointer_manager_v1_interface, 1));
        if (manager_) {
            pointer_ =
                zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager_, display_.seat());
        }
    }
    ~VirtualPointer() {
        if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
        if (manager_) zwlr_virtual_pointer_manager_v1_destroy(manager_);
        display_.flush();
    }
    explicit operator bool() const { return pointer_ != nullptr; }

    void moveTo(int x, int y) {
        zwlr_virtual_pointer_v1_motion_absolute(pointer_, now(), static_cast<std::uint32_t>(x),
                                                static_cast<std::uint32_t>(y), 1280, 800);
        frame();
    }
    void button(bool down) {
        zwlr_virtual_pointer_v1_button(
            pointer_, now(), BTN_LEFT,
            down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
        frame();
    }

private:
    static std::uint32_t now() {
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              SteadyClock::now().time_since_epoch())
                                              .count());
    }
    void frame() {
        zwlr_virtual_pointer_v1_frame(pointer_);
        display_.roundtrip();
        // As a hand would: the next event comes after the client had time for this
        // one.
        runFor(20ms);
    }

    linux_desktop::WaylandDisplay display_{linux_desktop::DesktopSession::current()};
    zwlr_virtual_pointer_manager_v1* manager_ = nullptr;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
};

class WaylandDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        PLIM_SKIP_UNLESS(wayland && *wayland && std::getenv("SWAYSOCK"),
                         "needs the Wayland session: scripts/wayland-session -- ctest ...");
        startApplication();
        ports = std::make_unique<linux_desktop::LinuxInsertionPorts>(
            linux_desktop::DesktopSession::current());
        ASSERT_TRUE(ports->waylandPasteboard.available())
            << "sway offers the clipboard-manager protocol";
        // The headless compositor has no input devices, and without a keyboard on
        // the seat no window ever gets the keyboard focus (nor the clipboard that
        // comes with it). Ours serves as the seat's keyboard while the test runs,
        // as a real one would.
        ASSERT_TRUE(ports->virtualKeyboard.reachesFrontmostWindow())
            << "sway offers the virtual keyboard";
        injector = std::make_unique<FocusInjector>(loop, ports->ports());
        ASSERT_TRUE(injector->requestAccessibilityTrust());
    }

    // Starts a window of `target`; the compositor gives a new window the keyboard
    // focus.
    std::unique_ptr<ChildProcess> start(const Target& target) {
        const bool gtk = target.toolkit == "gtk";
        const char* variable = gtk ? "GDK_BACKEND" : "QT_QPA_PLATFORM";
        ::setenv(variable, target.wayland ? "wayland" : (gtk ? "x11" : "xcb"), 1);
        auto app = gtk ? std::make_unique<ChildProcess>(
                             std::vector<std::string>{"/usr/bin/python3", PLIM_GTK_FIELDS})
                       : std::make_unique<ChildProcess>(std::vector<std::string>{PLIM_QT_FIELDS});
        ::unsetenv(variable);
        EXPECT_TRUE(app->expectLine("ready ")) << nameOf(target) << " window did not come up";
        return app;
    }

    // Gives `field` the focus inside its window and waits until the accessibility
    // tree and the workspace agree that it is the focused field of the
    // application in front; the window is in front already, put there by the
    // compositor.
    std::optional<FocusTarget> focus(ChildProcess& app, const std::string& field,
                                     bool secure = false) {
        return focusField(app, field, ports->workspace, *injector, secure,
                          /*raise=*/false);
    }

    Pasteboard& pasteboard() { return ports->waylandPasteboard; }

    linux_desktop::QtMainLoop loop;
    std::unique_ptr<linux_desktop::LinuxInsertionPorts> ports;
    std::unique_ptr<FocusInjector> injector;
};

// The clipboard of a program without any window, as a tray program is.

TEST_F(WaylandDesktop, WhatWeCopyWithoutFocusIsPastedByNativeAndXWaylandWindows) {
    for (const Target& target : {Target{"gtk", true}, Target{"gtk", false}}) {
        SCOPED_TRACE(nameOf(target));
        auto app = start(target);
        ASSERT_TRUE(focus(*app, "text"));
        const std::string expected = "clipboard " + transcript + " " + nameOf(target);
        pasteboard().setString(transcript + " " + nameOf(target));
        // The compositor announces a new selection to the focused client
        // asynchronously; a paste a moment later sees it, a read in the same
        // instant may not yet.
        std::optional<std::string> seen;
        waitUntil(
            [&] {
                app->send("clipboard");
                seen = app->expectLine("clipboard ");
                return seen == expected;
            },
            5s);
        EXPECT_EQ(seen, expected);
    }
}

TEST_F(WaylandDesktop, SnapshotAndRestoreKeepEveryFormatOfAnotherProgramsCopy) {
    auto qt = start({"qt", true});
    ASSERT_TRUE(focus(*qt, "paste"));
    // A Wayland program may copy only in answer to the user's input: a keystroke
    // first.
    ASSERT_TRUE(injector->postPaste(PasteChord::standard()));
    ASSERT_TRUE(qt->expectLine("pasted "));
    const auto count = pasteboard().changeCount();
    qt->send("clipboard");
    ASSERT_TRUE(qt->expectLine("clipboard set"));
    ASSERT_TRUE(waitUntil([&] { return pasteboard().changeCount() != count; }, 5s))
        << "the change count missed another program's copy";
    const std::map<std::string, std::string> before = {
        {"text/plain", "before \xe2\x9c\x93"},
        {"text/html", "<b>before</b>"},
        {"application/x-plim-test", "\x00\xff\x01\x00\x7f\x80"s},
    };
    for (const auto& [type, data] : before) EXPECT_EQ(waylandClipboardAs(type), data) << type;

    const ClipboardSnapshot snapshot =
        test::takeSnapshot(loop, pasteboard(), PasteboardBuffer::clipboard,
                           [](const std::function<bool()>& done) { waitUntil(done, 5s); });
    pasteboard().setString("ours for a moment");
    EXPECT_EQ(waylandClipboardAs("text/plain"), "ours for a moment");
    snapshot.restore(pasteboard());
    qt.reset();  // the restored contents are ours now, not the program's that
                 // copied them
    for (const auto& [type, data] : before) EXPECT_EQ(waylandClipboardAs(type), data) << type;
}

TEST_F(WaylandDesktop, TheChangeCountSeesAnotherProgramsCopyAndItsContent) {
    pasteboard().setString("ours");
    const auto ours = pasteboard().changeCount();
    ChildProcess copier({"wl-copy", "--foreground", "theirs"}, false);
    ASSERT_TRUE(waitUntil([&] { return pasteboard().changeCount() != ours; }, 5s));
    const test::Settle settle = [](const std::function<bool()>& done) { waitUntil(done, 5s); };
    auto items = test::listItems(pasteboard(), PasteboardBuffer::clipboard, settle);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(test::readData(*items->front(), "text/plain", settle), "theirs");
}

// Focus capture and insertion into native Wayland and XWayland fields.

class EachTarget : public WaylandDesktop, public ::testing::WithParamInterface<Target> {};

TEST_P(EachTarget, TextGoesInThroughAccessibilityAndTheClipboardStaysAlone) {
    auto app = start(GetParam());
    auto target = focus(*app, "text");
    ASSERT_TRUE(target);
    app->send("set text keep: ");
    ASSERT_TRUE(app->expectLine("set text"));
    const auto clipboardBefore = pasteboard().changeCount();

    EXPECT_EQ(insertAndWait(*injector, transcript, *target), InjectionResult::inserted());
    EXPECT_EQ(fieldText(*app, "text"), "keep: " + transcript);
    EXPECT_EQ(pasteboard().changeCount(), clipboardBefore);
}

TEST_P(EachTarget, APasswordFieldGetsACopyOnly) {
    auto app = start(GetParam());
    auto target = focus(*app, "password", true);
    ASSERT_TRUE(target);

    EXPECT_EQ(insertAndWait(*injector, transcript, *target),
              InjectionResult::copied(FocusInjector::secureFieldMessage));
    EXPECT_EQ(fieldText(*app, "password"), "");
    EXPECT_EQ(waylandClipboardAs("text/plain"), transcript);
}

TEST_P(EachTarget, FocusMovedToAnotherWindowGetsACopyOnly) {
    auto app = start(GetParam());
    auto target = focus(*app, "text");
    ASSERT_TRUE(target);
    // The other toolkit, the other protocol: a new window takes the focus.
    const Target otherKind{GetParam().toolkit == "gtk" ? "qt" : "gtk", !GetParam().wayland};
    auto other = start(otherKind);
    ASSERT_TRUE(focus(*other, "text"));

    EXPECT_EQ(insertAndWait(*injector, transcript, *target),
              InjectionResult::copied(FocusInjector::focusChangedMessage));
    EXPECT_EQ(waylandClipboardAs("text/plain"), transcript);
    EXPECT_EQ(fieldText(*app, "text"), "");
    EXPECT_EQ(fieldText(*other, "text"), "");
}

INSTANTIATE_TEST_SUITE_P(Windows, EachTarget,
                         ::testing::Values(Target{"gtk", true}, Target{"qt", true},
                                           Target{"gtk", false}, Target{"qt", false}),
                         [](const auto& test) { return nameOf(test.param); });

// The paste fallback: a field without editable text gets Ctrl+V, then the
// clipboard comes back as it was.

struct Keystroke {
    std::string mechanism;
    Target target;
};

void PrintTo(const Keystroke& keystroke, std::ostream* out) {
    *out << keystroke.mechanism << " into " << nameOf(keystroke.target);
}

class EachKeystroke : public WaylandDesktop, public ::testing::WithParamInterface<Keystroke> {};

TEST_P(EachKeystroke, PastesIntoAFieldWithoutEditableTextAndRestoresTheClipboard) {
    const Keystroke& keystroke = GetParam();
    auto qt = start(keystroke.target);
    ASSERT_TRUE(focus(*qt, "text"));
    pasteboard().setString("the user's own");
    auto target = focus(*qt, "paste");
    ASSERT_TRUE(target);

    KeyEvents& keys = keystroke.mechanism == "xtest"
                          ? static_cast<KeyEvents&>(ports->keyEvents)
                          : static_cast<KeyEvents&>(ports->virtualKeyboard);
    FocusInjector through(loop, {ports->accessibility, ports->workspace, pasteboard(), keys});
    EXPECT_EQ(insertAndWait(through, "pasted words", *target), InjectionResult::inserted());
    EXPECT_EQ(qt->expectLine("pasted "), "pasted pasted words");
    // The user's clipboard comes back a quarter second after the keystroke, on the main loop
    // (its timing is the restore test's), where the field shows the paste (GTK's read-only
    // entry); the Qt target shows nothing, so the transcript stays for a paste by hand.
    const std::string expected =
        keystroke.target.toolkit == "gtk" ? "the user's own" : "pasted words";
    waitUntil([&] { return waylandClipboardAs("text/plain") == expected; }, 5s);
    runFor(400ms);
    EXPECT_EQ(waylandClipboardAs("text/plain"), expected);
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, EachKeystroke,
                         ::testing::Values(Keystroke{"virtual_keyboard", {"qt", true}},
                                           Keystroke{"virtual_keyboard", {"gtk", true}},
                                           Keystroke{"virtual_keyboard", {"qt", false}},
                                           Keystroke{"xtest", {"qt", false}}),
                         [](const auto& test) {
                             return test.param.mechanism + "_" + nameOf(test.param.target);
                         });

// GTK 4, where GNOME's own applications are: its text view (GNOME Text Editor's, a native
// Wayland window) is found and gets the text once; the file it saves shows what arrived.
TEST_F(WaylandDesktop, AGtk4TextViewGetsTheTextOnce) {
    QTemporaryDir directory;
    const std::string home = directory.path().toStdString();
    const std::string file = home + "/notes.txt";
    std::ofstream(file) << "second line\n";
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        ::setenv(variable, (home + "/" + variable).c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("GDK_DEBUG", "no-portals", 1);
    ::setenv("GDK_BACKEND", "wayland", 1);
    ChildProcess app({"gnome-text-editor", "--standalone", file}, false);
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                 "GSETTINGS_BACKEND", "GDK_DEBUG", "GDK_BACKEND"})
        ::unsetenv(variable);
    std::optional<FocusTarget> target;
    waitUntil(
        [&] {
            if (ports->workspace.frontmostApplication() != app.pid()) return false;
            auto captured = injector->capture();
            if (!captured || !captured.value().element) return false;
            target = captured.value();
            return true;
        },
        20s);
    ASSERT_TRUE(target) << "the text view was never found focused";
    runFor(1s);  // the caret is placed once the document has loaded

    EXPECT_EQ(insertAndWait(*injector, transcript, *target), InjectionResult::inserted());
    std::string saved;
    waitUntil(
        [&] {
            ports->virtualKeyboard.send({Key::s, Modifier::control});
            runFor(300ms);
            std::ifstream in(file);
            saved.assign(std::istreambuf_iterator<char>(in), {});
            return saved != "second line\n";
        },
        10s);
    EXPECT_EQ(saved, transcript + "second line\n");
}

// The chords other applications paste with (terminals' own, or the user's) go through the
// virtual keyboard too: Shift+Insert pastes into GTK and Qt alike.
TEST_F(WaylandDesktop, TheVirtualKeyboardTypesOtherPasteChords) {
    const PasteChord shiftInsert{{Key::insert, Modifier::shift}, false};
    for (const Target& target : {Target{"gtk", true}, Target{"qt", true}}) {
        SCOPED_TRACE(nameOf(target));
        auto app = start(target);
        ASSERT_TRUE(focus(*app, "paste"));
        pasteboard().setString("by chord " + nameOf(target));
        FocusInjector through(
            loop, {ports->accessibility, ports->workspace, pasteboard(), ports->virtualKeyboard});
        ASSERT_TRUE(through.postPaste(shiftInsert));
        EXPECT_EQ(app->expectLine("pasted "), "pasted by chord " + nameOf(target));
    }
}

TEST_F(WaylandDesktop, TheSessionsKeystrokesReachANativeWindow) {
    auto qt = start({"qt", true});
    ASSERT_TRUE(focus(*qt, "text"));
    auto target = focus(*qt, "paste");
    ASSERT_TRUE(target);
    EXPECT_EQ(insertAndWait(*injector, "chosen by the session", *target),
              InjectionResult::inserted());
    EXPECT_EQ(qt->expectLine("pasted "), "pasted chosen by the session");
}

// Qt 5 terminals (Konsole) mark the container around their view as focused, not the view: the
// view's role inside makes the container a terminal, on desktops without a window list too.
TEST_F(WaylandDesktop, AFocusedContainerAroundATerminalViewGetsTheTerminalsChord) {
    for (const Target& target : {Target{"qt", true}, Target{"qt", false}}) {
        SCOPED_TRACE(nameOf(target));
        auto app = start(target);
        auto field = focus(*app, "terminal");
        ASSERT_TRUE(field);
        EXPECT_EQ(insertAndWait(*injector, transcript, *field), InjectionResult::inserted());
        EXPECT_EQ(app->expectLine("terminal "), "terminal pasted " + transcript);
    }
}

// Keyboard layouts set on the compositor, as a user sets them: the paste chord
// still pastes when the layout puts V elsewhere or the active group is not
// Latin.

struct CompositorLayout {
    const char* name;
    std::vector<std::string> inputSettings;  // each for `swaymsg input type:keyboard ...`
};

void PrintTo(const CompositorLayout& layout, std::ostream* out) {
    *out << layout.name;
}

// Sets the keyboards' layout for as long as it lives.
void setKeyboards(const std::string& setting) {
    const std::string answer = runCommand({"swaymsg", "input type:keyboard " + setting});
    EXPECT_NE(answer.find("\"success\": true"), std::string::npos) << setting << ": " << answer;
}

class EachCompositorLayout : public WaylandDesktop,
                             public ::testing::WithParamInterface<CompositorLayout> {
protected:
    void TearDown() override {
        if (!std::getenv("SWAYSOCK")) return;
        setKeyboards("xkb_variant \"\"");
        setKeyboards("xkb_layout us");
    }
};

TEST_P(EachCompositorLayout, CtrlVFromTheVirtualKeyboardPastesIntoNativeAndXWaylandFields) {
    for (const std::string& setting : GetParam().inputSettings) setKeyboards(setting);
    for (const Target& target : {Target{"gtk", true}, Target{"qt", true}, Target{"qt", false}}) {
        SCOPED_TRACE(nameOf(target));
        auto app = start(target);
        auto field = focus(*app, "paste");
        ASSERT_TRUE(field);
        FocusInjector through(
            loop, {ports->accessibility, ports->workspace, pasteboard(), ports->virtualKeyboard});
        const auto started = SteadyClock::now();
        EXPECT_EQ(insertAndWait(through, "pasted in " + nameOf(target), *field),
                  InjectionResult::inserted());
        EXPECT_EQ(app->expectLine("pasted ", 3s), "pasted pasted in " + nameOf(target));
        std::printf(
            "[wayland] %s field | sway, %s | virtual keyboard Ctrl+V | %.0f ms\n",
            nameOf(target).c_str(), GetParam().name,
            std::chrono::duration<double, std::milli>(SteadyClock::now() - started).count());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, EachCompositorLayout,
    ::testing::Values(CompositorLayout{"dvorak", {"xkb_layout us", "xkb_variant dvorak"}},
                      CompositorLayout{"russian_before_us",
                                       {"xkb_variant \"\"", "xkb_layout \"ru,us\""}},
                      CompositorLayout{"dvorak_active_after_us",
                                       {"xkb_layout \"us,us\"", "xkb_variant \",dvorak\"",
                                        "xkb_switch_layout 1"}}),
    [](const auto& test) { return std::string(test.param.name); });

// Native Wayland terminals: no X window, and accessibility at best partial
// (foot has none). The compositor names the window in front and its application
// id; the terminal's chord goes through the virtual keyboard. What the terminal
// received is read back from the file its program writes every byte to (raw
// mode: a ^V would arrive as itself).

struct NativeTerminal {
    std::string appId;
    std::vector<std::string> (*argv)(const std::string& shell);
};

void PrintTo(const NativeTerminal& terminal, std::ostream* out) {
    *out << terminal.appId;
}

// Starts a terminal whose program writes every byte it receives to `received`,
// in raw mode (a ^V would arrive as itself); waits until the program runs.
// Native Wayland where the toolkit can choose.
std::unique_ptr<ChildProcess> startRecordingTerminal(const NativeTerminal& terminal,
                                                     const std::string& received) {
    const std::string shell =
        "stty raw -echo -iexten; touch " + received + ".ready; exec cat > " + received;
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    auto app = std::make_unique<ChildProcess>(terminal.argv(shell), false);
    ::unsetenv("QT_QPA_PLATFORM");
    EXPECT_TRUE(waitUntil([&] { return std::ifstream(received + ".ready").good(); }, 20s))
        << terminal.appId << ": no shell ran";
    return app;
}

std::string contentsOf(const std::string& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

const NativeTerminal foot{"foot", [](const std::string& shell) {
                              return std::vector<std::string>{"foot", "sh", "-c", shell};
                          }};

class EachNativeTerminal : public WaylandDesktop,
                           public ::testing::WithParamInterface<NativeTerminal> {
protected:
    // Starts the terminal and captures the dictation's target once the compositor
    // has the terminal's window in front.
    std::optional<FocusTarget> openInFront() {
        app = startRecordingTerminal(GetParam(), received);
        std::optional<FocusTarget> target;
        waitUntil(
            [&] {
                auto captured = injector->capture();
                if (!captured) return false;
                const auto names = ports->workspace.applicationClasses(captured.value().pid,
                                                                       captured.value().window);
                if (std::find(names.begin(), names.end(), GetParam().appId) == names.end()) {
                    return false;
                }
                target = captured.value();
                return true;
            },
            20s);
        return target;
    }

    std::string receivedText() const { return contentsOf(received); }

    QTemporaryDir directory;
    const std::string received = directory.path().toStdString() + "/received";
    std::unique_ptr<ChildProcess> app;
};

// Neither terminal's screen can be read (foot has no accessibility, QTerminal's widget shows no
// text), so nothing confirms the paste: the transcript stays on the clipboard rather than the
// user's earlier copy coming back.
TEST_P(EachNativeTerminal, PastesWithTheTerminalsChordAndKeepsTheWordsOnAClipboard) {
    auto target = openInFront();
    ASSERT_TRUE(target) << GetParam().appId << " never came to the front";
    EXPECT_NE(target->window, noWindow);
    pasteboard().setString("the user's own");

    const auto started = SteadyClock::now();
    EXPECT_EQ(insertAndWait(*injector, transcript, *target), InjectionResult::inserted());
    std::string text;
    waitUntil([&] { return (text = receivedText()).size() >= transcript.size(); }, 5s);
    const double took =
        std::chrono::duration<double, std::milli>(SteadyClock::now() - started).count();
    EXPECT_EQ(text, transcript) << "the text arrives once, and no control character with it";
    runFor(std::chrono::duration_cast<std::chrono::milliseconds>(
        FocusInjector::clipboardRestoreDelay + 300ms));
    EXPECT_EQ(waylandClipboardAs("text/plain"), transcript);
    std::printf("[wayland] %s | native Wayland, %s | %s | %.0f ms\n", GetParam().appId.c_str(),
                target->pid != 0 ? "process known" : "window only",
                text == transcript ? "arrived" : "missing", took);
}

TEST_P(EachNativeTerminal, AnotherWindowInFrontGetsNothingAndTheTranscriptStaysCopied) {
    auto target = openInFront();
    ASSERT_TRUE(target) << GetParam().appId << " never came to the front";
    auto gtk = start({"gtk", true});
    ASSERT_TRUE(focus(*gtk, "text"));

    EXPECT_EQ(insertAndWait(*injector, transcript, *target),
              InjectionResult::copied(FocusInjector::focusChangedMessage));
    EXPECT_EQ(waylandClipboardAs("text/plain"), transcript);
    runFor(300ms);
    EXPECT_EQ(receivedText(), "");
    EXPECT_EQ(fieldText(*gtk, "text"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, EachNativeTerminal,
    ::testing::Values(foot,
                      NativeTerminal{
                          "qterminal",
                          [](const std::string& shell) {
                              return std::vector<std::string>{"qterminal", "-e", "sh", "-c", shell};
                          }}),
    [](const auto& test) {
        // Test names take letters, digits and underscores; application ids have
        // dots too.
        std::string name = test.param.appId;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

// Push-to-talk on sway: the desktop's binding runs `plim press` as the keys go
// down and `plim release` as they go up (the README's bindsym lines); the test
// runs them as it would, against the program with a local speech endpoint.
class PushToTalkOnSway : public WaylandDesktop {
protected:
    void SetUp() override {
        WaylandDesktop::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const std::string line : {"bindsym Mod4+Mod1+space exec plim press",
                                       "bindsym --release Mod4+Mod1+space exec plim release"}) {
            const std::string answer = runCommand({"swaymsg", line});
            EXPECT_NE(answer.find("\"success\": true"), std::string::npos)
                << line << ": " << answer;
        }
        QDir().mkpath(config + "/plim");
        // Its child process needs the application the base fixture made.
        endpoint = std::make_unique<SpeechEndpoint>(scratch.path());
        ASSERT_TRUE(endpoint->ready()) << "the speech server did not start";
        endpoint->configure((config + "/plim/plim.ini").toStdString(), "sway-model");
    }

    // Starts the program, waits until it is ready, dictates `phrase` with the
    // binding's commands and answers the tooltip it ends on.
    std::optional<std::string> dictate(const QString& phrase) {
        plim = startTracedPlim(PLIM_BINARY, scratch.path());
        if (!plim->expectLine("tooltip\tPlim: Ready", 15s)) return std::nullopt;

        runCommand({PLIM_BINARY, "press"});
        if (!plim->expectLine("tooltip\tPlim: Recording", 15s)) return std::nullopt;
        EXPECT_TRUE(waitUntil([&] { return listening(plim->pid()); }, 10s))
            << "the sound server shows no running recording stream of the program";
        runCommand({PLIM_BINARY, "press"});  // a binding's repeat
        speak(QString::fromLocal8Bit(std::getenv("DISPLAY")), scratch.path(), phrase);
        runCommand({PLIM_BINARY, "release"});
        return plim->expectLine("tooltip\tPlim: D", 30s);
    }

    void TearDown() override {
        if (!plim) return;
        runCommand({PLIM_BINARY, "quit"});
        EXPECT_EQ(plim->wait(10s), 0);
    }

    QTemporaryDir scratch;
    const QString config = scratch.path() + "/config";
    std::unique_ptr<SpeechEndpoint> endpoint;
    std::unique_ptr<ChildProcess> plim;
};

TEST_F(PushToTalkOnSway, DictatesIntoANativeField) {
    auto gtk = start({"gtk", true});
    ASSERT_TRUE(focus(*gtk, "text"));
    EXPECT_EQ(dictate("good morning everyone"), "tooltip\tPlim: Done");
    EXPECT_TRUE(waitUntil([&] { return fieldText(*gtk, "text") == "good morning everyone"; }, 5s))
        << fieldText(*gtk, "text");
    EXPECT_EQ(endpoint->requests().size(), 1);
}

// foot: no accessibility, no X window; the compositor's window list alone makes
// it a target.
TEST_F(PushToTalkOnSway, DictatesIntoATerminalWithoutAccessibility) {
    const std::string received = scratch.path().toStdString() + "/received";
    auto terminal = startRecordingTerminal(foot, received);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto names =
                ports->workspace.applicationClasses(0, ports->workspace.frontmostWindow());
            return std::find(names.begin(), names.end(), "foot") != names.end();
        },
        20s))
        << "foot never came to the front";
    EXPECT_EQ(dictate("good morning everyone"), "tooltip\tPlim: Done");
    EXPECT_TRUE(waitUntil([&] { return contentsOf(received) == "good morning everyone"; }, 5s))
        << contentsOf(received);
    EXPECT_EQ(endpoint->requests().size(), 1);
}

// The panel: an XWayland window the compositor leaves alone, at the bottom
// centre, above the others on every workspace, never taking the focus from a
// native Wayland field.

class PanelOnSway : public WaylandDesktop {
protected:
    void SetUp() override {
        WaylandDesktop::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        gtk = start({"gtk", true});
        ASSERT_TRUE(focus(*gtk, "text"));
        hud = linux_desktop::makeQtHUDFactory(loop, ports->session)([] { return 0.5; },
                                                                    [this] { ++stops; });
        hud->show();
        auto& panel =
            dynamic_cast<linux_desktop::QtHUDPanel&>(dynamic_cast<RecordingHUD&>(*hud).panel());
        window = std::to_string(panel.window().winId());
    }

    // Whether the panel shows with its top left corner at (x, y) of the output.
    bool placedAt(int x, int y) {
        const std::string info = runCommand({"xwininfo", "-id", window});
        return info.find("Absolute upper-left X:  " + std::to_string(x) + "\n") !=
                   std::string::npos &&
               info.find("Absolute upper-left Y:  " + std::to_string(y) + "\n") !=
                   std::string::npos &&
               info.find("IsViewable") != std::string::npos;
    }

    // Types a plain "v" with the seat's keyboard; true once the GTK field shows
    // `expected`.
    bool typedKeyReachesTheField(const std::string& expected) {
        if (!ports->virtualKeyboard.send({Key::v, {}})) return false;
        return waitUntil([&] { return fieldText(*gtk, "text") == expected; }, 5s);
    }

    std::unique_ptr<ChildProcess> gtk;
    std::unique_ptr<DictationHUD> hud;
    std::string window;
    int stops = 0;
};

// The compositor's one output is 1280 x 800; the panel is 280 x 58, 56 above
// the bottom.
constexpr int panelX = 500, panelY = 686;

TEST_F(PanelOnSway, ShowsAtTheBottomCentreAndTheFieldKeepsTheFocus) {
    EXPECT_TRUE(waitUntil([&] { return placedAt(panelX, panelY); }, 5s))
        << runCommand({"xwininfo", "-id", window});

    // Not one of the compositor's windows: nothing it could focus, on no single
    // workspace.
    const std::string tree = runCommand({"swaymsg", "-t", "get_tree"});
    EXPECT_EQ(tree.find("\"pid\": " + std::to_string(::getpid())), std::string::npos) << tree;
    EXPECT_EQ(ports->workspace.frontmostApplication(), gtk->pid());
    // A key typed now reaches the field behind the panel.
    EXPECT_TRUE(typedKeyReachesTheField("v")) << fieldText(*gtk, "text");

    runCommand({"swaymsg", "workspace", "2"});
    EXPECT_TRUE(waitUntil([&] { return placedAt(panelX, panelY); }, 2s))
        << "the panel left with the workspace";
    runCommand({"swaymsg", "workspace", "1"});
}

TEST_F(PanelOnSway, FollowsAMouseDragAndKeepsItsPlace) {
    ASSERT_TRUE(waitUntil([&] { return placedAt(panelX, panelY); }, 5s));
    VirtualPointer mouse;
    ASSERT_TRUE(mouse) << "sway offers the virtual pointer";
    // From the level area, 100 right and 40 up, in steps as a hand moves.
    mouse.moveTo(panelX + 60, panelY + 29);
    mouse.button(true);
    for (int step = 1; step <= 10; ++step) {
        mouse.moveTo(panelX + 60 + 10 * step, panelY + 29 - 4 * step);
    }
    mouse.button(false);
    EXPECT_TRUE(waitUntil([&] { return placedAt(panelX + 100, panelY - 40); }, 5s))
        << "the panel did not follow the drag: " << runCommand({"xwininfo", "-id", window});
    EXPECT_EQ(stops, 0) << "a drag is not a click on the stop button";

    // The click did not take the focus from the field.
    EXPECT_EQ(ports->workspace.frontmostApplication(), gtk->pid());
    EXPECT_TRUE(typedKeyReachesTheField("v")) << fieldText(*gtk, "text");

    // Shown again for the next dictation, it stays where the user left it.
    hud->hide();
    EXPECT_TRUE(waitUntil([&] { return !placedAt(panelX + 100, panelY - 40); }, 5s));
    hud->show();
    EXPECT_TRUE(waitUntil([&] { return placedAt(panelX + 100, panelY - 40); }, 5s))
        << runCommand({"xwininfo", "-id", window});
}

// The status item over StatusNotifierItem, hosted by swaybar: the calls a host
// makes, made over D-Bus here.

TEST(WaylandTray, TheItemRegistersWithTheBarAndAnswersTheHostsCalls) {
    PLIM_SKIP_UNLESS(std::getenv("SWAYSOCK"), "needs scripts/wayland-session");
    startApplication();
    const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    auto plim = startPlim(PLIM_BINARY, address);

    std::string item;
    ASSERT_TRUE(waitUntil([&] { return !(item = registeredItem(address)).empty(); }, 15s))
        << "the item never registered with swaybar's watcher";
    EXPECT_TRUE(plim->expectLine("tooltip\tPlim: Ready"));
    clickLikeAHost(*plim, address, item);
}

// Autostart often runs before the bar: the item waits, the user is told, and
// when the bar comes the item shows there and the notice is taken back.
TEST(WaylandTray, ABarThatStartsLaterStillGetsTheItem) {
    PLIM_SKIP_UNLESS(std::getenv("SWAYSOCK"), "needs scripts/wayland-session");
    startApplication();
    // A bus of the test's own, without the session's bar on it.
    QtPrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    FakeService notifications(bus.connect("notification-server"), "org.freedesktop.Notifications",
                              "/org/freedesktop/Notifications",
                              [](const QDBusMessage& call, const QDBusConnection& peer) {
                                  peer.send(call.member() == "Notify"
                                                ? call.createReply(QVariant(uint(7)))
                                                : call.createReply());
                              });
    auto plim = startPlim(PLIM_BINARY, bus.address());
    EXPECT_TRUE(plim->expectLine("tooltip\tPlim: Ready"));
    ASSERT_TRUE(waitUntil([&] { return !notifications.callsOf("Notify").empty(); }, 15s))
        << "no one was told that the icon has no place yet";
    EXPECT_EQ(registeredItem(bus.address()), "");

    // The session's bar, a second time, on the test's bus.
    const std::string previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    ChildProcess bar({"swaybar", "-b", "bar-0"}, false);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1);

    std::string item;
    ASSERT_TRUE(waitUntil([&] { return !(item = registeredItem(bus.address())).empty(); }, 15s))
        << "the item never registered with the bar that came later";
    EXPECT_TRUE(waitUntil([&] { return !notifications.callsOf("CloseNotification").empty(); }, 5s))
        << "the notice was not taken back";
    EXPECT_EQ(notifications.callsOf("Notify").size(), 1u);
    // The bar draws the icon from the item's pixmaps and shows its tooltip.
    const std::string path = item.substr(item.find('/'));
    const std::string service = item.substr(0, item.find('/'));
    const auto property = [&](const std::string& name) {
        return runCommand({"gdbus", "call", "--address", bus.address(), "--dest", service,
                           "--object-path", path, "--method", "org.freedesktop.DBus.Properties.Get",
                           "org.kde.StatusNotifierItem", name});
    };
    EXPECT_NE(property("IconPixmap").find("(22, 22, "), std::string::npos);
    EXPECT_NE(property("ToolTip").find("'Plim: Ready'"), std::string::npos) << property("ToolTip");
    clickLikeAHost(*plim, bus.address(), item);
}

}  // namespace
}  // namespace plim
