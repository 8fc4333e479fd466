// Insertion into real GTK and Qt text fields on a desktop session (run inside
// scripts/desktop-session): the accessibility, window manager, clipboard and XTest adapters
// under the insertion logic.

#include <gtest/gtest.h>

#include <unistd.h>

#include <gio/gio.h>
#include <signal.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/Error.hpp"
#include "insertion/FocusInjector.hpp"
#include "platform/linux/common/QtMainLoop.hpp"
#include "platform/linux/insertion/LinuxInsertionPorts.hpp"
#include "support/DesktopHarness.hpp"
#include "support/InsertAndWait.hpp"
#include "support/PasteboardReads.hpp"
#include "support/QtTestSupport.hpp"
#include "support/Skip.hpp"

namespace plim {
namespace {

using namespace test;
using namespace std::string_literals;
using SteadyClock = std::chrono::steady_clock;

const std::string transcript = "h\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93 \xf0\x9f\x98\x80 dictated";

double milliseconds(SteadyClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The desktop's accessibility switch (org.a11y.Status.IsEnabled on the session bus).
void switchAccessibility(bool on) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(bus);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(on)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    EXPECT_TRUE(reply);
    if (reply) g_variant_unref(reply);
    g_object_unref(bus);
}

class DesktopInsertion : public ::testing::Test {
protected:
    void SetUp() override {
        PLIM_SKIP_UNLESS(std::getenv("DISPLAY") != nullptr,
                         "needs a desktop session: scripts/desktop-session -- ctest ...");
        ensureApplication(false);
        ports = std::make_unique<linux_desktop::LinuxInsertionPorts>(
            linux_desktop::DesktopSession::current());
        injector = std::make_unique<FocusInjector>(loop, ports->ports());
        ASSERT_TRUE(injector->requestAccessibilityTrust());
    }

    std::unique_ptr<ChildProcess> start(const std::string& toolkit,
                                        const std::optional<std::string>& display = {}) {
        const std::string session = std::getenv("DISPLAY");
        if (display) ::setenv("DISPLAY", display->c_str(), 1);
        auto app = toolkit == "gtk"
                       ? std::make_unique<ChildProcess>(
                             std::vector<std::string>{"/usr/bin/python3", PLIM_GTK_FIELDS})
                       : std::make_unique<ChildProcess>(std::vector<std::string>{PLIM_QT_FIELDS});
        ::setenv("DISPLAY", session.c_str(), 1);
        EXPECT_TRUE(app->expectLine("ready ")) << toolkit << " window did not come up";
        return app;
    }

    // Gives `field` the keyboard focus and waits until the window is in front and the
    // accessibility tree reports the field as focused.
    std::optional<FocusTarget> focus(ChildProcess& app, const std::string& field,
                                     bool secure = false) {
        return focusField(app, field, ports->workspace, *injector, secure);
    }

    // Asks the helper to put text/plain, text/html and a binary type on the clipboard and
    // waits until this process has seen the new owner. Answers what each type reads as.
    std::map<std::string, std::string> multiFormatClipboard(ChildProcess& qt) {
        const auto count = ports->pasteboard.changeCount();
        qt.send("clipboard");
        EXPECT_TRUE(qt.expectLine("clipboard set"));
        EXPECT_TRUE(waitUntil([&] { return ports->pasteboard.changeCount() != count; }, 5s));
        std::map<std::string, std::string> formats;
        for (const char* type : {"text/plain", "text/html", "application/x-plim-test"}) {
            formats[type] = clipboardAs(type);
        }
        EXPECT_EQ(formats["text/plain"], "before \xe2\x9c\x93");
        EXPECT_EQ(formats["text/html"], "<b>before</b>");
        EXPECT_EQ(formats["application/x-plim-test"], "\x00\xff\x01\x00\x7f\x80"s);
        return formats;
    }

    linux_desktop::QtMainLoop loop;
    std::unique_ptr<linux_desktop::LinuxInsertionPorts> ports;
    std::unique_ptr<FocusInjector> injector;
};

class EachToolkit : public DesktopInsertion, public ::testing::WithParamInterface<std::string> {};

TEST_P(EachToolkit, InsertsAtTheCaretOrOverTheSelectionAndLeavesTheClipboardAlone) {
    const std::string toolkit = GetParam();
    auto app = start(toolkit);
    ASSERT_TRUE(focus(*app, "text"));
    app->send("set text keep: ");
    ASSERT_TRUE(app->expectLine("set text"));

    const auto clipboardBefore = ports->pasteboard.changeCount();
    const auto t0 = SteadyClock::now();
    auto target = injector->capture();
    const auto t1 = SteadyClock::now();
    ASSERT_TRUE(target);
    ASSERT_TRUE(target.value().element);
    const RoleRead role = ports->accessibility.role(target.value().element);
    EXPECT_EQ(role.status, AccessibilityStatus::success);
    EXPECT_EQ(role.role, ElementRole::editableText);
    const auto result = insertAndWait(*injector, transcript, target.value());
    const auto t2 = SteadyClock::now();

    EXPECT_EQ(result, InjectionResult::inserted());
    EXPECT_EQ(fieldText(*app, "text"), "keep: " + transcript);
    const bool clipboardTouched = ports->pasteboard.changeCount() != clipboardBefore;
    EXPECT_FALSE(clipboardTouched) << "the text went in through the accessibility interface";
    std::printf("[insertion] %s: capture %.2f ms, insert %.2f ms, path %s\n", toolkit.c_str(),
                milliseconds(t1 - t0), milliseconds(t2 - t1),
                clipboardTouched ? "paste" : "accessibility");

    app->send("selectall text");
    ASSERT_TRUE(app->expectLine("selected text"));
    EXPECT_EQ(insertAndWait(*injector, "replaced", target.value()), InjectionResult::inserted());
    EXPECT_EQ(fieldText(*app, "text"), "replaced");
    EXPECT_EQ(ports->pasteboard.changeCount(), clipboardBefore);
}

TEST_P(EachToolkit, AFrozenApplicationHoldsInsertionOnlyBriefly) {
    auto app = start(GetParam());
    auto target = focus(*app, "text");
    ASSERT_TRUE(target);

    ::kill(app->pid(), SIGSTOP);
    const auto t0 = SteadyClock::now();
    const auto result = insertAndWait(*injector, transcript, *target);
    const auto took = SteadyClock::now() - t0;
    ::kill(app->pid(), SIGCONT);

    // The field cannot be confirmed as focused, so nothing may be typed into it.
    EXPECT_EQ(result, InjectionResult::copied(FocusInjector::focusChangedMessage));
    EXPECT_LT(took, 5s) << "a frozen application must not hold the program for long";
    EXPECT_EQ(fieldText(*app, "text"), "");
    std::printf("[insertion] %s frozen: insert gave up after %.0f ms\n", GetParam().c_str(),
                milliseconds(took));
}

TEST_P(EachToolkit, NeverWritesIntoAPasswordField) {
    auto app = start(GetParam());
    auto target = focus(*app, "password", true);
    ASSERT_TRUE(target);
    EXPECT_EQ(ports->accessibility.role(target->element).role, ElementRole::secureText);

    EXPECT_EQ(insertAndWait(*injector, transcript, *target),
              InjectionResult::copied(FocusInjector::secureFieldMessage));
    EXPECT_EQ(fieldText(*app, "password"), "");
    EXPECT_EQ(clipboardAs("UTF8_STRING"), transcript);
}

TEST_P(EachToolkit, FocusMovedToAnotherWindowLeavesTheTranscriptOnTheClipboard) {
    const std::string toolkit = GetParam();
    auto app = start(toolkit);
    auto target = focus(*app, "text");
    ASSERT_TRUE(target);
    auto other = start(toolkit == "gtk" ? "qt" : "gtk");
    ASSERT_TRUE(focus(*other, "text"));

    EXPECT_EQ(insertAndWait(*injector, transcript, *target),
              InjectionResult::copied(FocusInjector::focusChangedMessage));
    EXPECT_EQ(clipboardAs("UTF8_STRING"), transcript);
    EXPECT_EQ(fieldText(*app, "text"), "");
    EXPECT_EQ(fieldText(*other, "text"), "");
}

// An X server of our own with no window manager: nothing keeps _NET_ACTIVE_WINDOW, as on a
// Wayland desktop whose window in front is no X window at all.
class BareDisplay {
public:
    BareDisplay()
        : server_({"Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"},
                  false) {
        if (auto number = server_.readLine(10s)) name_ = ":" + *number;
    }
    const std::string& name() const { return name_; }

private:
    ChildProcess server_;
    std::string name_;
};

// A workspace made while DISPLAY names `display`, or with no X at all.
std::unique_ptr<linux_desktop::X11Workspace> workspaceOn(
    const std::optional<std::string>& display, linux_desktop::AtspiAccessibility& accessibility) {
    const std::string session = std::getenv("DISPLAY");
    if (display) {
        ::setenv("DISPLAY", display->c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
    auto workspace = std::make_unique<linux_desktop::X11Workspace>(
        linux_desktop::DesktopSession::current(),
        [&accessibility] { return accessibility.activeApplication(); });
    ::setenv("DISPLAY", session.c_str(), 1);
    return workspace;
}

TEST_P(EachToolkit, WithoutAWindowManagerTheAccessibilityTreeFindsTheTargetAndInserts) {
    const std::string toolkit = GetParam();
    BareDisplay bare;
    ASSERT_FALSE(bare.name().empty()) << "no X server of our own";
    auto app = start(toolkit, bare.name());
    for (const auto& display :
         {std::optional<std::string>(bare.name()), std::optional<std::string>()}) {
        SCOPED_TRACE(display ? "X without a window manager" : "no X at all");
        auto workspace = workspaceOn(display, ports->atspi);
        FocusInjector withoutWM(
            loop, {ports->accessibility, *workspace, ports->pasteboard, ports->keyEvents});
        const auto t0 = SteadyClock::now();
        auto target = focusField(*app, "text", *workspace, withoutWM);
        ASSERT_TRUE(target);
        EXPECT_EQ(target->pid, app->pid());
        // After the focus: the entry selects all of its text when it gains it.
        app->send("set text keep: ");
        ASSERT_TRUE(app->expectLine("set text"));

        const auto clipboardBefore = ports->pasteboard.changeCount();
        const auto t1 = SteadyClock::now();
        EXPECT_EQ(insertAndWait(withoutWM, transcript, *target), InjectionResult::inserted());
        const auto t2 = SteadyClock::now();
        EXPECT_EQ(fieldText(*app, "text"), "keep: " + transcript);
        EXPECT_EQ(ports->pasteboard.changeCount(), clipboardBefore)
            << "the text went in through the accessibility interface";
        std::printf("[insertion] %s, %s: capture found after %.0f ms, insert %.2f ms\n",
                    toolkit.c_str(), display ? "no window manager" : "no X", milliseconds(t1 - t0),
                    milliseconds(t2 - t1));
    }
}

INSTANTIATE_TEST_SUITE_P(Toolkits, EachToolkit, ::testing::Values("gtk", "qt"),
                         [](const auto& test) { return test.param; });

TEST_F(DesktopInsertion, AReplacementTheFieldRefusesLeavesItsSelectionAsItWas) {
    // The selection goes first to make room; when the field then refuses the text (this one
    // takes digits only), the user's selected text must not be lost with it.
    auto gtk = start("gtk");
    auto target = focus(*gtk, "digits");
    ASSERT_TRUE(target);
    gtk->send("set digits 1234");
    ASSERT_TRUE(gtk->expectLine("set digits"));
    gtk->send("selectall digits");
    ASSERT_TRUE(gtk->expectLine("selected digits"));

    std::optional<AccessibilityStatus> status;
    ports->accessibility.setSelectedText(target->element, "words",
                                         [&status](AccessibilityStatus s) { status = s; });
    ASSERT_TRUE(waitUntil([&] { return status.has_value(); }, 5s));
    EXPECT_NE(*status, AccessibilityStatus::success);
    EXPECT_EQ(fieldText(*gtk, "digits"), "1234");
    gtk->send("selection digits");
    EXPECT_EQ(gtk->expectLine("selection digits "), "selection digits 0 4");
}

// A read-only GTK entry that shows what is pasted: the paste is seen, and the user's clipboard
// (a Qt program's, in several formats) comes back.
TEST_F(DesktopInsertion, AFieldWithoutEditableTextGetsAPasteAndTheClipboardComesBack) {
    auto qt = start("qt");
    const auto before = multiFormatClipboard(*qt);
    auto gtk = start("gtk");
    auto target = focus(*gtk, "paste");
    ASSERT_TRUE(target);

    const auto t0 = SteadyClock::now();
    EXPECT_EQ(insertAndWait(*injector, "pasted words", *target), InjectionResult::inserted());
    const auto t1 = SteadyClock::now();
    EXPECT_EQ(gtk->expectLine("pasted "), "pasted pasted words");
    std::printf("[insertion] gtk paste target: insert %.2f ms, path paste\n",
                milliseconds(t1 - t0));

    waitUntil([&] { return SteadyClock::now() - t0 > 400ms; }, 2s);
    for (const auto& [type, data] : before) {
        EXPECT_EQ(clipboardAs(type), data) << type << " came back changed";
    }
}

// Another program's text, read off the main thread under X11's names for it, comes back so
// that every program can paste it again, and so does its primary selection.
TEST_F(DesktopInsertion, AnotherProgramsTextComesBackFromASnapshotInEachBuffer) {
    const test::Settle settle = [](const std::function<bool()>& done) { waitUntil(done, 5s); };
    for (const auto& [buffer, name] : {std::pair{PasteboardBuffer::clipboard, "clipboard"},
                                       std::pair{PasteboardBuffer::selection, "primary"}}) {
        SCOPED_TRACE(name);
        ChildProcess owner({"xclip", "-quiet", "-selection", name, "-i"});
        owner.send("earlier \xe2\x9c\x93");
        owner.closeInput();
        const auto read = [name = std::string(name)] {
            return runCommand({"xclip", "-o", "-selection", name, "-target", "UTF8_STRING"});
        };
        ASSERT_TRUE(waitUntil([&] { return read() == "earlier \xe2\x9c\x93\n"; }, 5s));
        const auto snapshot = test::takeSnapshot(loop, ports->pasteboard, buffer, settle);
        ASSERT_EQ(snapshot.items.size(), 1u);
        std::string held;
        for (const auto& [type, data] : snapshot.items.front().entries)
            held += type + "=" + data + ";";
        EXPECT_EQ(held, "text/plain=earlier \xe2\x9c\x93\n;");
        if (buffer == PasteboardBuffer::clipboard) {
            ports->pasteboard.setString("transcript");
        } else {
            ports->pasteboard.setSelectionString("transcript");
        }
        ASSERT_TRUE(waitUntil([&] { return read() == "transcript"; }, 5s));
        snapshot.restore(ports->pasteboard);
        EXPECT_TRUE(waitUntil([&] { return read() == "earlier \xe2\x9c\x93\n"; }, 5s))
            << "holds " << read();
    }
}

// A program that holds the clipboard and never answers (a hung one) costs the paste the
// snapshot's budget, not the main loop's time, and the paste still goes through.
TEST_F(DesktopInsertion, AClipboardOwnerThatNeverAnswersHoldsThePasteOnlyForTheBudget) {
    auto gtk = start("gtk");
    auto target = focus(*gtk, "paste");
    ASSERT_TRUE(target);
    ChildProcess owner({"xclip", "-quiet", "-selection", "clipboard", "-i"});
    owner.send("frozen");
    owner.closeInput();
    ASSERT_TRUE(waitUntil([] { return clipboardAs("UTF8_STRING") == "frozen\n"; }, 5s));
    ::kill(owner.pid(), SIGSTOP);

    const auto t0 = SteadyClock::now();
    EXPECT_EQ(insertAndWait(*injector, "pasted words", *target), InjectionResult::inserted());
    const auto took = SteadyClock::now() - t0;
    EXPECT_EQ(gtk->expectLine("pasted "), "pasted pasted words");
    EXPECT_GE(took, FocusInjector::clipboardSnapshotBudget);
    EXPECT_LT(took, FocusInjector::clipboardSnapshotBudget + FocusInjector::pasteCheckLimit);
    ::kill(owner.pid(), SIGCONT);
}

// A widget whose text nothing can read takes the paste unseen: the transcript stays on the
// clipboard for a paste by hand, and the user's earlier copy does not come back over it.
TEST_F(DesktopInsertion, APasteNobodyCanSeeLeavesTheTranscriptOnTheClipboard) {
    auto qt = start("qt");
    multiFormatClipboard(*qt);
    auto target = focus(*qt, "paste");
    ASSERT_TRUE(target);

    EXPECT_EQ(insertAndWait(*injector, "pasted words", *target), InjectionResult::inserted());
    EXPECT_EQ(qt->expectLine("pasted "), "pasted pasted words");
    runFor(400ms);
    EXPECT_EQ(clipboardAs("UTF8_STRING"), "pasted words");
}

TEST_F(DesktopInsertion, ACopyByAnotherProgramWithinAQuarterSecondStays) {
    auto gtk = start("gtk");
    auto target = focus(*gtk, "paste");
    ASSERT_TRUE(target);

    const auto t0 = SteadyClock::now();
    ASSERT_EQ(insertAndWait(*injector, "pasted words", *target), InjectionResult::inserted());
    const auto ours = ports->pasteboard.changeCount();
    EXPECT_EQ(gtk->expectLine("pasted "), "pasted pasted words");
    ChildProcess copier({"xclip", "-quiet", "-selection", "clipboard", "-i"});
    copier.send("theirs");
    copier.closeInput();
    ASSERT_TRUE(waitUntil([&] { return ports->pasteboard.changeCount() != ours; }, 2s));
    ASSERT_LT(SteadyClock::now() - t0, FocusInjector::clipboardRestoreDelay)
        << "the other copy came too late to test anything";

    waitUntil([&] { return SteadyClock::now() - t0 > 400ms; }, 2s);
    EXPECT_EQ(clipboardAs("UTF8_STRING"), "theirs\n");
}

TEST_F(DesktopInsertion, TrustFollowsTheDesktopSwitchAndThePromptTurnsItOn) {
    switchAccessibility(false);
    EXPECT_FALSE(ports->accessibility.isProcessTrusted());
    auto target = injector->capture();
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error().kind(), AccessibilityError::Case::notTrusted);
    EXPECT_EQ(describe(target.error()),
              "Accessibility is switched off on this desktop. Turn on assistive technologies in "
              "the desktop's accessibility settings, then try again.");

    const bool granted = injector->requestAccessibilityTrust();
    if (!granted) switchAccessibility(true);  // leave the session as it was for the others
    EXPECT_TRUE(granted);
    EXPECT_TRUE(ports->accessibility.isProcessTrusted());
}

TEST_F(DesktopInsertion, WithoutAnXServerNoKeystrokeIsClaimed) {
    const std::string display = std::getenv("DISPLAY");
    ::unsetenv("DISPLAY");
    const auto noX = linux_desktop::DesktopSession::current();
    linux_desktop::XTestKeyEvents keys(noX);
    linux_desktop::X11Workspace workspace(noX);
    ::setenv("DISPLAY", display.c_str(), 1);

    EXPECT_FALSE(keys.reachesFrontmostWindow());
    EXPECT_FALSE(keys.send(PasteChord::standard().keys));
    EXPECT_FALSE(workspace.frontmostApplication());
    FocusInjector withoutX(loop, {ports->accessibility, workspace, ports->pasteboard, keys});
    EXPECT_FALSE(withoutX.postPaste(PasteChord::standard()));
}

TEST_F(DesktopInsertion, WithoutAWindowManagerAnotherWindowInFrontMeansFocusChanged) {
    // Nothing can raise the target back: the check after the attempt decides.
    BareDisplay bare;
    ASSERT_FALSE(bare.name().empty()) << "no X server of our own";
    auto workspace = workspaceOn(bare.name(), ports->atspi);
    FocusInjector withoutWM(
        loop, {ports->accessibility, *workspace, ports->pasteboard, ports->keyEvents});
    auto gtk = start("gtk", bare.name());
    auto target = focusField(*gtk, "text", *workspace, withoutWM);
    ASSERT_TRUE(target);
    auto other = start("gtk", bare.name());
    ASSERT_TRUE(focusField(*other, "text", *workspace, withoutWM));

    EXPECT_EQ(insertAndWait(withoutWM, transcript, *target),
              InjectionResult::copied(FocusInjector::focusChangedMessage));
    EXPECT_EQ(clipboardAs("UTF8_STRING"), transcript);
    EXPECT_EQ(fieldText(*gtk, "text"), "");
    EXPECT_EQ(fieldText(*other, "text"), "");
}

TEST_F(DesktopInsertion, OnAWaylandDesktopAKeystrokeCountsOnlyWhileAnXWindowIsActive) {
    auto gtk = start("gtk");
    ASSERT_TRUE(focus(*gtk, "text"));
    auto onWayland = ports->session;
    onWayland.wayland = true;
    linux_desktop::XTestKeyEvents intoXWayland(onWayland);
    EXPECT_TRUE(ports->keyEvents.reachesFrontmostWindow());
    EXPECT_TRUE(intoXWayland.reachesFrontmostWindow()) << "an XWayland window is active";
    // What the compositor's X window manager shows while a native window has the keyboard.
    runCommand(
        {"xprop", "-root", "-f", "_NET_ACTIVE_WINDOW", "32x", "-set", "_NET_ACTIVE_WINDOW", "0"});
    EXPECT_FALSE(intoXWayland.reachesFrontmostWindow());
    EXPECT_TRUE(ports->keyEvents.reachesFrontmostWindow()) << "on X11 XTest reaches the focus";
}

TEST_F(DesktopInsertion, SandboxedApplicationsSharingAPidAreToldApart) {
    // Each in a pid namespace of its own, as Flatpak runs them: both windows claim the same
    // _NET_WM_PID (1 here, often 2 under Flatpak). Only the X server knows which process owns
    // which window.
    const auto sandboxed = [&] {
        std::vector<std::string> command{"unshare"};
        // A normal user makes the pid namespace inside a user namespace of their own, as
        // Flatpak's sandbox does.
        if (::geteuid() != 0) command.insert(command.end(), {"--user", "--map-root-user"});
        command.insert(command.end(),
                       {"--pid", "--fork", "--mount-proc", "/usr/bin/python3", PLIM_GTK_FIELDS});
        auto app = std::make_unique<ChildProcess>(command);
        return app->expectLine("ready ") ? std::move(app) : nullptr;
    };
    auto first = sandboxed();
    PLIM_SKIP_UNLESS(first, "cannot make a pid namespace here");
    const auto captureFront = [&] {
        std::optional<FocusTarget> target;
        waitUntil(
            [&] {
                auto captured = injector->capture();
                if (captured) target = captured.value();
                return captured.ok();
            },
            10s);
        return target;
    };
    first->send("focus text");
    ASSERT_TRUE(first->expectLine("focused text"));
    const auto target = captureFront();
    ASSERT_TRUE(target);
    EXPECT_NE(target->pid, 1) << "the window's own claim was taken";
    auto second = sandboxed();
    ASSERT_TRUE(second);
    second->send("focus text");
    ASSERT_TRUE(second->expectLine("focused text"));
    ASSERT_TRUE(
        waitUntil([&] { return ports->workspace.frontmostApplication() != target->pid; }, 10s))
        << "the second window never counted as another application";

    const auto result = insertAndWait(*injector, transcript, *target);
    EXPECT_EQ(result.kind, InjectionResult::Case::copied) << "the transcript went somewhere";
    EXPECT_EQ(fieldText(*second, "text"), "") << "the wrong application received it";
    for (auto* app : {first.get(), second.get()}) {
        app->send("quit");
        app->wait();
    }
}

// Without the fixture: libatspi must not have been set up in this process yet, since an
// unreachable bus at its first use used to end the process.
TEST(DesktopAccessibilityBus, UnreachableMeansNotTrustedAndNoCrash) {
    PLIM_SKIP_UNLESS(std::getenv("DISPLAY") != nullptr, "needs a desktop session");
    ::setenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/plim-test-bus", 1);
    linux_desktop::AtspiAccessibility accessibility(linux_desktop::DesktopSession::current());
    EXPECT_FALSE(accessibility.isProcessTrusted());
    EXPECT_FALSE(accessibility.isProcessTrustedWithPrompt());
    EXPECT_FALSE(accessibility.isProcessTrusted());
    ::unsetenv("AT_SPI_BUS_ADDRESS");
}

}  // namespace
}  // namespace plim
