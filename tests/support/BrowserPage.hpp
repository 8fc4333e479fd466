// The program's insertion stack on a real desktop, and a local page in a real browser that
// reports every change of its fields: shared by the X11 and the sway tests of applications.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "insertion/FocusInjector.hpp"
#include "platform/linux/common/QtMainLoop.hpp"
#include "platform/linux/insertion/AtspiBus.hpp"
#include "platform/linux/insertion/LinuxInsertionPorts.hpp"
#include "support/DesktopHarness.hpp"
#include "support/InsertAndWait.hpp"
#include "support/QtTestSupport.hpp"
#include "support/Skip.hpp"

namespace plim {

inline void PrintTo(const InjectionResult& result, std::ostream* out) {
    *out << (result.kind == InjectionResult::Case::inserted ? "inserted"
                                                            : "copied: " + result.reason);
}

namespace test {
using SteadyClock = std::chrono::steady_clock;

inline const std::string words = "dictated words \xc3\xa9t\xc3\xa9 42";

inline double millisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

inline const char* pathOf(const InjectionResult& result) {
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
                // A native Wayland window is known by the compositor, which names no process.
                if (!onlyWindowInFront && ports->workspace.frontmostApplication() != pid) {
                    return false;
                }
                auto captured = injector->capture();
                if (!captured || (wantElement && !captured.value().element)) return false;
                if (onlyWindowInFront &&
                    (captured.value().pid != 0 || captured.value().window == noWindow)) {
                    return false;
                }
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

    // After the restore delay: the user's clipboard is back only when the text was seen to
    // arrive; otherwise the transcript stays there for a paste by hand.
    void expectClipboardAfter(const InjectionResult& result, bool seen = true) {
        runFor(400ms);
        // With a native Wayland window in front, XWayland's selection is not kept in step with
        // the compositor's clipboard: ask the compositor.
        const std::string held =
            onlyWindowInFront ? runCommand({"wl-paste", "--no-newline", "--type", "text/plain"})
                              : clipboardAs("UTF8_STRING");
        EXPECT_EQ(held,
                  result.kind == InjectionResult::Case::inserted && seen ? "earlier\n" : words);
    }

    std::unique_ptr<ChildProcess> copier;
    // The application's window is the only one in front, and the desktop may name no process
    // for it.
    bool onlyWindowInFront = false;
    linux_desktop::QtMainLoop loop;
    std::unique_ptr<linux_desktop::LinuxInsertionPorts> ports;
    std::unique_ptr<FocusInjector> injector;
};

struct Browser {
    const char* name;
    // Started while the desktop had not announced assistive technologies.
    bool startedBeforeAccessibility;
    // Chromium's own switch that shows a page's fields to assistive technologies.
    bool forcedAccessibility = false;
    // The session's environment variable that does the same for Chromium and Electron
    // applications started with it.
    bool accessibilityEnvironment = false;
    // The desktop runs IBus and the browser's toolkit talks to it, as on GNOME.
    bool inputMethod = false;
    // In a Wayland session, Chromium's X11 backend chosen: its window is an XWayland one.
    bool x11Backend = false;
    // In a Wayland session, its native window, known only by the compositor's window list.
    bool nativeWayland = false;

    std::string title() const {
        return std::string(name) + (startedBeforeAccessibility ? " (started before)" : "") +
               (forcedAccessibility ? " (--force-renderer-accessibility)" : "") +
               (accessibilityEnvironment ? " (ACCESSIBILITY_ENABLED=1)" : "") +
               (inputMethod ? " (IBus)" : "") + (x11Backend ? " (--ozone-platform=x11)" : "") +
               (nativeWayland ? " (native Wayland)" : "");
    }
};

inline void PrintTo(const Browser& b, std::ostream* out) {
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
        // In a Wayland session Chromium opens a native window unless told otherwise, whatever
        // its environment says.
        if (browser.x11Backend) argv.insert(argv.begin() + 1, "--ozone-platform=x11");
        if (browser.inputMethod) {
            inputMethodDaemon = std::make_unique<ChildProcess>(
                std::vector<std::string>{"ibus-daemon", "--panel=disable",
                                         "--emoji-extension=disable", "--replace"},
                false);
            ASSERT_TRUE(waitUntil(
                [] {
                    return !runCommand({"ibus", "address"}).empty();
                },
                20s))
                << "no IBus daemon";
            // The user's own engine, which must be theirs again after each dictation.
            // The daemon knows its engines a moment after it answers.
            ASSERT_TRUE(waitUntil(
                [&] {
                    if (userEngine.empty()) {
                        return !runCommand({"ibus", "list-engine"}).empty();
                    }
                    runCommand({"ibus", "engine", userEngine});
                    return selectedEngine() == userEngine;
                },
                20s));
            ::setenv("GTK_IM_MODULE", "ibus", 1);
        }
        if (browser.accessibilityEnvironment) ::setenv("ACCESSIBILITY_ENABLED", "1", 1);
        app = std::make_unique<ChildProcess>(argv, false);
        ::unsetenv("ACCESSIBILITY_ENABLED");
        ::unsetenv("GTK_IM_MODULE");
        // The page asks for commands once it runs.
        page->send("focus " + firstField);
        ASSERT_TRUE(page->expectLine("focused " + firstField, 60s))
            << browser.name << " showed no page";
        // The program started may hand over to another process that owns the window.
        const std::string windowPid = runCommand(
            {"xdotool", "search", "--onlyvisible", "--class",
             std::string(browser.name) == "chromium" ? "chromium" : "firefox", "getwindowpid"});
        browserPid = std::atoi(windowPid.c_str());
        // A native Wayland window is no X one; the program started is the browser itself.
        if (browserPid <= 0 && std::getenv("WAYLAND_DISPLAY") && !browser.x11Backend) {
            browserPid = app->pid();
            onlyWindowInFront = true;
        }
        ASSERT_GT(browserPid, 0) << "no browser window";
        if (browser.startedBeforeAccessibility && announceInSetUp) {
            setEnabled(true);
            // The user moves into the field once the program runs: the browser's page tree,
            // built late, knows the keyboard's place only from the next move.
            page->send("focus secret");
            ASSERT_TRUE(page->expectLine("focused secret"));
            page->send("focus " + firstField);
            ASSERT_TRUE(page->expectLine("focused " + firstField));
        }
    }

    // A dictation into the page's textarea, then one into its password input, each checked
    // by asking the page what arrived.
    void dictateIntoTheTextareaThenThePasswordInput() {
        const Browser browser = GetParam();
        // Firefox shows its page's fields once accessibility is announced, even after it started.
        // Chromium shows its own window on the bus when accessibility was announced as it started,
        // and a page's fields only with --force-renderer-accessibility (ACCESSIBILITY_ENABLED=1 in
        // its environment no longer does): without it there is no field to check, so nothing is
        // pasted blindly, and the sentence names the switch.
        const bool fieldsShown =
            std::string(browser.name) == "firefox-esr" || browser.forcedAccessibility;
        auto target = capture(browserPid, fieldsShown);
        ASSERT_TRUE(target) << browser.name << " never came to the front";
        SteadyClock::time_point started;
        auto result = insert(*target, started);
        std::optional<std::string> arrived;
        if (!browser.nativeWayland &&
            (result.kind == InjectionResult::Case::inserted || browser.inputMethod)) {
            arrived = page->expectLine("value notes ", 3s);
        }
        const double took = millisecondsSince(started);
        if (browser.nativeWayland) {
            // Neither its process nor its fields are known: no blind paste into what may be a
            // password input, and the words stay on the clipboard.
            EXPECT_EQ(result, InjectionResult::copied(FocusInjector::uncheckedFieldMessage));
            runFor(1s);
            EXPECT_EQ(valueOf("notes"), "\"\"");
        } else if (fieldsShown && result.kind == InjectionResult::Case::copied) {
            // The browser edits in another process and shows its new text late; when that takes
            // longer than Plim waits (a heavily loaded machine), the honest outcome is a copy: the
            // text may have arrived, so nothing more is written and the clipboard keeps it.
            EXPECT_TRUE(result.reason == FocusInjector::uncheckedFieldMessage ||
                        result.reason == FocusInjector::pasteFailedMessage)
                << result.reason;
            runFor(3s);
            const std::string value = valueOf("notes");
            EXPECT_TRUE(value == "\"\"" || value == "\"" + words + "\"")
                << "arrived twice: " << value;
        } else if (fieldsShown) {
            EXPECT_EQ(result, InjectionResult::inserted());
            EXPECT_EQ(arrived, "value notes \"" + words + "\"");
            EXPECT_EQ(valueOf("notes"), "\"" + words + "\"");
        } else if (browser.inputMethod) {
            // Typed into the page's field; the page cannot be read, so the clipboard keeps it too.
            EXPECT_EQ(result, InjectionResult::copied(FocusInjector::inputMethodMessage));
            EXPECT_EQ(arrived, "value notes \"" + words + "\"");
            EXPECT_EQ(valueOf("notes"), "\"" + words + "\"");
        } else {
            EXPECT_EQ(result, InjectionResult::copied(FocusInjector::hiddenPageMessage));
            EXPECT_EQ(valueOf("notes"), "\"\"");
        }
        expectClipboardAfter(result);
        if (browser.inputMethod) expectTheUsersEngine();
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
        // The browser turns the input method off in a password input: a commit reaches nothing.
        EXPECT_EQ(result.reason, browser.nativeWayland ? FocusInjector::uncheckedFieldMessage
                                 : fieldsShown         ? FocusInjector::secureFieldMessage
                                 : browser.inputMethod ? FocusInjector::inputMethodMessage
                                                       : FocusInjector::hiddenPageMessage);
        runFor(300ms);
        EXPECT_EQ(valueOf("secret"), "\"\"") << "never text in a password input";
        expectClipboardAfter(result);
        if (browser.inputMethod) expectTheUsersEngine();
        std::printf("[apps] %s password | %s\n", browser.title().c_str(), result.reason.c_str());
    }

    // The daemon's global engine, as the user's tools show it.
    static std::string selectedEngine() {
        const std::string said = runCommand({"sh", "-c", "ibus engine 2>&1 | tail -n 1"});
        return said.empty() ? said : said.substr(0, said.size() - 1);
    }

    void expectTheUsersEngine() {
        EXPECT_EQ(selectedEngine(), userEngine.empty() ? "No engine is set." : userEngine)
            << "the input method is left as the user had it";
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

    // The field that has the keyboard when the test starts.
    std::string firstField = "notes";
    // Whether accessibility is announced before the test starts, for a browser started before.
    bool announceInSetUp = true;
    QTemporaryDir profileDir;
    // The user's IBus engine; none selected when empty, as with a daemon no panel set up.
    std::string userEngine = "xkb:us::eng";
    std::unique_ptr<ChildProcess> inputMethodDaemon;
    std::unique_ptr<ChildProcess> page;
    std::unique_ptr<ChildProcess> app;
    pid_t browserPid = 0;
};

}  // namespace test
}  // namespace plim
