// Insertion on a real Wayland compositor (run inside scripts/wayland-session): sway with
// XWayland, native Wayland GTK and Qt windows and XWayland ones. The clipboard goes through
// the compositor's clipboard-manager protocol, keystrokes through its virtual keyboard or
// XTest, the focused field through the accessibility bus.

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <cstdlib>
#include <map>
#include <memory>

#include "hud/RecordingHUD.hpp"
#include "insertion/ClipboardSnapshot.hpp"
#include "insertion/FocusInjector.hpp"
#include "platform/linux/common/DesktopSession.hpp"
#include "platform/linux/common/QtMainLoop.hpp"
#include "platform/linux/hud/QtHUDPanel.hpp"
#include "platform/linux/insertion/LinuxInsertionPorts.hpp"
#include "support/DesktopHarness.hpp"
#include "support/InsertAndWait.hpp"
#include "support/QtTestSupport.hpp"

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

// A test window: its toolkit, and whether it talks Wayland or X11 (through XWayland).
struct Target {
    std::string toolkit;
    bool wayland;
};

std::string nameOf(const Target& target) {
    return target.toolkit + (target.wayland ? "_wayland" : "_xwayland");
}

// The clipboard as another Wayland program reads it.
std::string waylandClipboardAs(const std::string& type) {
    return runCommand({"wl-paste", "--no-newline", "--type", type});
}

class WaylandDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if (!wayland || !*wayland || !std::getenv("SWAYSOCK")) {
            GTEST_SKIP() << "needs the Wayland session: scripts/wayland-session -- ctest ...";
        }
        startApplication();
        ports = std::make_unique<linux_desktop::LinuxInsertionPorts>();
        ASSERT_TRUE(ports->waylandPasteboard.available())
            << "sway offers the clipboard-manager protocol";
        // The headless compositor has no input devices, and without a keyboard on the seat no
        // window ever gets the keyboard focus (nor the clipboard that comes with it). Ours
        // serves as the seat's keyboard while the test runs, as a real one would.
        ASSERT_TRUE(ports->virtualKeyboard.createSource(KeyEvents::SourceState::combinedSession))
            << "sway offers the virtual keyboard";
        injector = std::make_unique<FocusInjector>(loop, ports->ports());
        ASSERT_TRUE(injector->requestAccessibilityTrust());
    }

    // Starts a window of `target`; the compositor gives a new window the keyboard focus.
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

    // Gives `field` the focus inside its window and waits until the accessibility tree and the
    // workspace agree that it is the focused field of the application in front.
    std::optional<FocusTarget> focus(ChildProcess& app, const std::string& field,
                                     bool secure = false) {
        app.send("focus " + field);
        EXPECT_TRUE(app.expectLine("focused " + field));
        std::optional<FocusTarget> target;
        waitUntil(
            [&] {
                if (ports->workspace.frontmostApplication() != app.pid()) return false;
                auto captured = injector->capture();
                if (!captured || !captured.value().element) return false;
                if (injector->isSecureTextField(captured.value().element) != secure) return false;
                target = captured.value();
                return true;
            },
            15s);
        EXPECT_TRUE(target) << "field " << field << " never showed as focused";
        return target;
    }

    std::string fieldText(ChildProcess& app, const std::string& field) {
        app.send("text " + field);
        const std::string prefix = "text " + field + " ";
        auto line = app.expectLine(prefix);
        return line ? line->substr(prefix.size()) : "<no answer>";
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
        // The compositor announces a new selection to the focused client asynchronously;
        // a paste a moment later sees it, a read in the same instant may not yet.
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
    // A Wayland program may copy only in answer to the user's input: a keystroke first.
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

    const ClipboardSnapshot snapshot(pasteboard());
    pasteboard().setString("ours for a moment");
    EXPECT_EQ(waylandClipboardAs("text/plain"), "ours for a moment");
    snapshot.restore(pasteboard());
    qt.reset();  // the restored contents are ours now, not the program's that copied them
    for (const auto& [type, data] : before) EXPECT_EQ(waylandClipboardAs(type), data) << type;
}

TEST_F(WaylandDesktop, TheChangeCountSeesAnotherProgramsCopyAndItsContent) {
    pasteboard().setString("ours");
    const auto ours = pasteboard().changeCount();
    ChildProcess copier({"wl-copy", "--foreground", "theirs"}, false);
    ASSERT_TRUE(waitUntil([&] { return pasteboard().changeCount() != ours; }, 5s));
    auto items = pasteboard().pasteboardItems();
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(items->front()->dataForType("text/plain"), "theirs");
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

// The paste fallback: a field without editable text gets Ctrl+V, then the clipboard comes
// back as it was.

struct Keystroke {
    std::string mechanism;
    Target target;
};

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
    const auto t0 = SteadyClock::now();
    EXPECT_EQ(insertAndWait(through, "pasted words", *target), InjectionResult::inserted());
    EXPECT_EQ(qt->expectLine("pasted "), "pasted pasted words");
    waitUntil([&] { return SteadyClock::now() - t0 > 400ms; }, 2s);
    EXPECT_EQ(waylandClipboardAs("text/plain"), "the user's own");
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, EachKeystroke,
                         ::testing::Values(Keystroke{"virtual_keyboard", {"qt", true}},
                                           Keystroke{"virtual_keyboard", {"qt", false}},
                                           Keystroke{"xtest", {"qt", false}}),
                         [](const auto& test) {
                             return test.param.mechanism + "_" + nameOf(test.param.target);
                         });

TEST_F(WaylandDesktop, TheSessionsKeystrokesReachANativeWindow) {
    auto qt = start({"qt", true});
    ASSERT_TRUE(focus(*qt, "text"));
    auto target = focus(*qt, "paste");
    ASSERT_TRUE(target);
    EXPECT_EQ(insertAndWait(*injector, "chosen by the session", *target),
              InjectionResult::inserted());
    EXPECT_EQ(qt->expectLine("pasted "), "pasted chosen by the session");
}

// The panel: an XWayland window the compositor leaves alone, at the bottom centre, above the
// others on every workspace, never taking the focus from a native Wayland field.

TEST_F(WaylandDesktop, ThePanelShowsAtTheBottomCentreAndTheFieldKeepsTheFocus) {
    auto gtk = start({"gtk", true});
    ASSERT_TRUE(focus(*gtk, "text"));
    auto hud = linux_desktop::makeQtHUDFactory(loop)([] { return 0.5; }, [] {});
    hud->show();
    auto& panel =
        dynamic_cast<linux_desktop::QtHUDPanel&>(dynamic_cast<RecordingHUD&>(*hud).panel());
    const std::string window = std::to_string(panel.window().winId());
    // The compositor's one output is 1280 x 800; the panel is 280 x 58, 56 above the bottom.
    const auto placed = [&] {
        const std::string info = runCommand({"xwininfo", "-id", window});
        return info.find("Absolute upper-left X:  500") != std::string::npos &&
               info.find("Absolute upper-left Y:  686") != std::string::npos &&
               info.find("IsViewable") != std::string::npos;
    };
    EXPECT_TRUE(waitUntil(placed, 5s)) << runCommand({"xwininfo", "-id", window});

    // Not one of the compositor's windows: nothing it could focus, on no single workspace.
    const std::string tree = runCommand({"swaymsg", "-t", "get_tree"});
    EXPECT_EQ(tree.find("\"pid\": " + std::to_string(::getpid())), std::string::npos) << tree;
    EXPECT_EQ(ports->workspace.frontmostApplication(), gtk->pid());
    // A key typed now reaches the field behind the panel.
    KeyEvents& keys = ports->virtualKeyboard;
    auto source = keys.createSource(KeyEvents::SourceState::combinedSession);
    ASSERT_TRUE(source);
    for (const bool down : {true, false}) {
        auto key = keys.createKeyboardEvent(*source, KeyEvents::keyCodeV, down);
        ASSERT_TRUE(key);
        keys.post(KeyEvents::Tap::hid, *key);
    }
    EXPECT_TRUE(waitUntil([&] { return fieldText(*gtk, "text") == "v"; }, 5s))
        << fieldText(*gtk, "text");

    runCommand({"swaymsg", "workspace", "2"});
    EXPECT_TRUE(waitUntil(placed, 2s)) << "the panel left with the workspace";
    runCommand({"swaymsg", "workspace", "1"});
}

// The status item over StatusNotifierItem, hosted by swaybar: the calls a host makes, made
// over D-Bus here.

TEST(WaylandTray, TheItemRegistersWithTheBarAndAnswersTheHostsCalls) {
    if (!std::getenv("SWAYSOCK")) GTEST_SKIP() << "needs scripts/wayland-session";
    startApplication();
    ::setenv("PLIM_TRACE_STATUS", "1", 1);
    ::unsetenv("QT_QPA_PLATFORM");  // the program decides for itself
    ChildProcess plim({PLIM_BINARY}, false);
    ::unsetenv("PLIM_TRACE_STATUS");

    // The watcher lists items as "<bus name><object path>".
    std::string item;
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string listed =
                runCommand({"gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher",
                            "--object-path", "/StatusNotifierWatcher", "--method",
                            "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                            "RegisteredStatusNotifierItems"});
            const auto quote = listed.find('\'');
            if (quote == std::string::npos) return false;
            item = listed.substr(quote + 1, listed.find('\'', quote + 1) - quote - 1);
            return !item.empty();
        },
        15s))
        << "the item never registered with swaybar's watcher";
    const auto slash = item.find('/');
    ASSERT_NE(slash, std::string::npos) << item;
    const std::string service = item.substr(0, slash), path = item.substr(slash);
    EXPECT_TRUE(plim.expectLine("tooltip\tPlim: Ready"));

    const auto call = [&](const std::string& method) {
        return runCommand({"gdbus", "call", "--session", "--dest", service, "--object-path", path,
                           "--method", "org.kde.StatusNotifierItem." + method, "10", "10"});
    };
    // A click on the icon in the bar: a dictation starts.
    call("Activate");
    EXPECT_TRUE(plim.expectLine("tooltip\tPlim: Preparing"));
    EXPECT_TRUE(plim.expectLine("tooltip\tPlim: Ready", 15s)) << "back to rest";
    // A right click: the menu opens.
    call("ContextMenu");
    EXPECT_TRUE(plim.expectLine("menu-open"));
}

}  // namespace
}  // namespace plim
