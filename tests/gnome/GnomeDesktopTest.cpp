// Plim on GNOME Shell on Wayland (run inside scripts/gnome-session): a dictation started by the
// toggle command reaches XWayland and native fields; the paste keystroke goes through the
// desktop portal once the user allowed it in the desktop's own dialog, and a refusal ends in
// the honest copy; the icon in the top bar answers the pointer's clicks, and without the tray
// extension the shell gets the notice once.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include "hud/RecordingHUD.hpp"
#include "insertion/FocusInjector.hpp"
#include "platform/linux/common/DesktopSession.hpp"
#include "platform/linux/common/QtMainLoop.hpp"
#include "platform/linux/hud/QtHUDPanel.hpp"
#include "platform/linux/insertion/LinuxInsertionPorts.hpp"
#include "platform/linux/tray/StatusNotifierItem.hpp"
#include "platform/linux/tray/TrayHostWatch.hpp"
#include "support/DesktopHarness.hpp"
#include "support/InsertAndWait.hpp"
#include "support/PlimOnDesktop.hpp"
#include "support/QtTestSupport.hpp"
#include "support/Skip.hpp"
#include "support/SpeechEndpoint.hpp"
#include "support/StatusNotifierHost.hpp"

namespace plim {
namespace {

using namespace test;

constexpr uint escapeKeysym = 0xff1b;

// The session's keyboard, and on request its pointer, made through Mutter's own remote-desktop
// interface: headless, the shell has no input device, and without a keyboard no window ever
// gets the focus. It presses keys and clicks as a user's hand would (the desktop's own
// shortcuts and its top bar among them). Mutter places an absolute pointer motion on a screen
// cast stream of the session's own: the pointer's session records the monitor (there is one),
// so the stream's coordinates are the screen's.
class MutterInput {
public:
    enum class Pointer { no, yes };

    explicit MutterInput(Pointer pointer = Pointer::no) {
        QDBusMessage reply = bus_.call(
            QDBusMessage::createMethodCall(service, "/org/gnome/Mutter/RemoteDesktop",
                                           "org.gnome.Mutter.RemoteDesktop", "CreateSession"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
        session_ = qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
        if (pointer == Pointer::yes && !recordMonitor()) return;
        reply =
            bus_.call(QDBusMessage::createMethodCall(service, session_, sessionInterface, "Start"));
        started_ = reply.type() == QDBusMessage::ReplyMessage;
    }
    ~MutterInput() {
        if (started_) {
            bus_.call(QDBusMessage::createMethodCall(service, session_, sessionInterface, "Stop"));
        }
    }
    MutterInput(const MutterInput&) = delete;
    MutterInput& operator=(const MutterInput&) = delete;
    explicit operator bool() const { return started_; }

    // Presses the keys (X keysyms) in order and lets them go in reverse.
    void chord(const std::vector<uint>& keysyms) {
        for (const uint keysym : keysyms) notify("NotifyKeyboardKeysym", {keysym, true});
        for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it) {
            notify("NotifyKeyboardKeysym", {*it, false});
        }
    }

    // Moves the pointer to (`x`, `y`) on the screen and clicks the left button there.
    void click(double x, double y) {
        constexpr int leftButton = 0x110;  // BTN_LEFT
        notify("NotifyPointerMotionAbsolute", {stream_, x, y});
        notify("NotifyPointerButton", {leftButton, true});
        notify("NotifyPointerButton", {leftButton, false});
    }

private:
    static constexpr const char* service = "org.gnome.Mutter.RemoteDesktop";
    static constexpr const char* sessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";
    static constexpr const char* screenCast = "org.gnome.Mutter.ScreenCast";

    // A screen cast of the primary monitor, joined to the remote-desktop session.
    bool recordMonitor() {
        QDBusMessage get = QDBusMessage::createMethodCall(service, session_,
                                                          "org.freedesktop.DBus.Properties", "Get");
        get << QString(sessionInterface) << QStringLiteral("SessionId");
        QDBusMessage reply = bus_.call(get);
        if (reply.type() != QDBusMessage::ReplyMessage) return false;
        const QString id =
            qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toString();
        QDBusMessage create = QDBusMessage::createMethodCall(
            screenCast, "/org/gnome/Mutter/ScreenCast", screenCast, "CreateSession");
        create << QVariantMap{{QStringLiteral("remote-desktop-session-id"), id}};
        reply = bus_.call(create);
        if (reply.type() != QDBusMessage::ReplyMessage) return false;
        const QString cast = qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
        QDBusMessage record = QDBusMessage::createMethodCall(
            screenCast, cast, QString(screenCast) + ".Session", "RecordMonitor");
        record << QString() << QVariantMap();
        reply = bus_.call(record);
        if (reply.type() != QDBusMessage::ReplyMessage) return false;
        stream_ = qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
        return true;
    }

    void notify(const char* method, const QVariantList& arguments) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(service, session_, sessionInterface, method);
        call.setArguments(arguments);
        bus_.call(call);
        runFor(std::chrono::milliseconds(20));
    }

    QDBusConnection bus_ = QDBusConnection::sessionBus();
    QString session_;
    QString stream_;
    bool started_ = false;
};

// The shell without its StatusNotifierItem host: the AppIndicator extension switched off
// through the shell's own extensions interface for a while, and on again after, as the session
// had it.
class AppIndicatorExtensionOff {
public:
    AppIndicatorExtensionOff() {
        off_ = call("DisableExtension") &&
               waitUntil([] { return !hostPresent(); }, std::chrono::seconds(10));
    }
    ~AppIndicatorExtensionOff() { switchOn(); }
    AppIndicatorExtensionOff(const AppIndicatorExtensionOff&) = delete;
    AppIndicatorExtensionOff& operator=(const AppIndicatorExtensionOff&) = delete;
    explicit operator bool() const { return off_; }

    // On again, with its watcher and host back on the bus.
    void switchOn() {
        if (on_) return;
        on_ = true;
        call("EnableExtension");
        EXPECT_TRUE(waitUntil(hostPresent, std::chrono::seconds(20)))
            << "the extension's watcher did not come back";
    }

private:
    static bool hostPresent() {
        return linux_desktop::StatusNotifierItem::hostPresent(QDBusConnection::sessionBus());
    }
    static bool call(const char* method) {
        QDBusMessage message = QDBusMessage::createMethodCall("org.gnome.Shell", "/org/gnome/Shell",
                                                              "org.gnome.Shell.Extensions", method);
        message << QStringLiteral("ubuntu-appindicators@ubuntu.com");
        const QDBusMessage reply = QDBusConnection::sessionBus().call(message);
        return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
    }

    bool off_ = false;
    bool on_ = false;
};

class GnomeShell : public ::testing::Test {
protected:
    void SetUp() override {
        const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
        PLIM_SKIP_UNLESS(
            desktop && std::string(desktop) == "GNOME" && std::getenv("WAYLAND_DISPLAY"),
            "needs the GNOME session: scripts/gnome-session -- ctest ...");
        // Our own windows go where the program puts its own.
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        test::ensureApplication(false);
        ASSERT_TRUE(keyboard) << "Mutter's remote-desktop interface gave no keyboard";
        // Left without a keyboard, the shell keeps the key focus on itself, and new windows
        // stay inactive until a key sends it back (measured): Escape, as a user would press.
        keyboard.chord({escapeKeysym});
        ports = std::make_unique<linux_desktop::LinuxInsertionPorts>(
            linux_desktop::DesktopSession::current());
        injector = std::make_unique<FocusInjector>(loop, ports->ports());
        ASSERT_TRUE(injector->requestAccessibilityTrust());
    }

    // Starts a window of `target`; the shell gives a new window the focus.
    std::unique_ptr<ChildProcess> start(const FieldsWindow& target) {
        return startFieldsWindow(target, PLIM_GTK_FIELDS, PLIM_GTK4_FIELDS, PLIM_QT_FIELDS);
    }

    std::optional<FocusTarget> focus(ChildProcess& app, const std::string& field,
                                     bool secure = false) {
        return focusField(app, field, ports->workspace, *injector, secure, /*raise=*/false);
    }

    // Where the shell shows the item of its top bar named by `arguments` (those of
    // tests/support/top_bar_item.py), as it tells it on the accessibility bus.
    static std::optional<ScreenRect> inTheTopBar(const std::vector<std::string>& arguments) {
        std::vector<std::string> command{"/usr/bin/python3", PLIM_TOP_BAR_ITEM};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return placeReportedBy(command, 20s);
    }

    MutterInput keyboard;
    linux_desktop::QtMainLoop loop;
    std::unique_ptr<linux_desktop::LinuxInsertionPorts> ports;
    std::unique_ptr<FocusInjector> injector;
};

// `plim toggle` (what the desktop's custom shortcut runs) dictates into XWayland and native
// Wayland fields of both toolkits.
TEST_F(GnomeShell, TheToggleCommandDictatesIntoXWaylandAndNativeFields) {
    QTemporaryDir scratch;
    PlimOnDesktop plim(PLIM_BINARY, scratch.path());
    toggleDictatesInto(
        plim, scratch.path(), {{"gtk", false}, {"gtk", true}, {"gtk4", true}, {"qt", true}},
        [&](const FieldsWindow& window) { return start(window); },
        [&](ChildProcess& app) { return focus(app, "text").has_value(); });
}

// The README's recipe for GNOME, which has no shortcuts portal: a custom shortcut that runs
// `plim toggle`, bound with gsettings and pressed on the keyboard. It dictates into a native
// field, and into a password field it gives the copy only.
TEST_F(GnomeShell, TheReadmesCustomShortcutDictatesAndAPasswordFieldGetsACopyOnly) {
    const std::string schema = "org.gnome.settings-daemon.plugins.media-keys";
    const std::string path =
        "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/plim/";
    runCommand({"gsettings", "set", schema, "custom-keybindings", "['" + path + "']"});
    for (const auto& [key, value] : std::map<std::string, std::string>{
             {"name", "Plim"}, {"command", PLIM_BINARY " toggle"}, {"binding", "<Super><Alt>d"}}) {
        runCommand({"gsettings", "set", schema + ".custom-keybinding:" + path, key, value});
    }
    QTemporaryDir scratch;
    PlimOnDesktop plim(PLIM_BINARY, scratch.path());
    constexpr uint superL = 0xffeb, altL = 0xffe9, d = 0x64;
    shortcutDictatesAndAPasswordFieldGetsACopyOnly(
        plim, scratch.path(),
        [this] {
            keyboard.chord({superL, altL, d});
        },
        [&](const FieldsWindow& window) { return start(window); },
        [&](ChildProcess& app, const std::string& field, bool secure) {
            return focus(app, field, secure).has_value();
        });
}

// The portal's keyboard: the desktop asks once (its own dialog, answered here through the
// dialog's accessible controls as a user clicks them), then a field without editable text gets
// the paste keystroke, again at the next dictation without a question, and the user's clipboard
// comes back. Started again, the user refuses:
// the transcript is copied with the sentence that says why.
TEST_F(GnomeShell, ThePortalsKeyboardPastesOnceAllowedAndARefusalGetsTheHonestCopy) {
    QTemporaryDir scratch;
    const std::filesystem::path token = scratch.path().toStdString() + "/remote-desktop-token";
    auto gtk = start({"gtk", true});
    ASSERT_TRUE(focus(*gtk, "text"));
    ports->pasteboard.setString("the user's own");
    auto target = focus(*gtk, "paste");
    ASSERT_TRUE(target);

    // `dictations` paste through the portal, as those of one run of Plim do.
    const auto pasteThroughThePortal = [&](const std::string& answer,
                                           const std::function<void(FocusInjector&)>& dictations) {
        linux_desktop::RemoteDesktopKeyEvents portal(QDBusConnection::sessionBus(), token,
                                                     ports->afterClipboardTaken());
        // Asking is asynchronous: this first look starts the question and does not reach yet.
        EXPECT_FALSE(portal.reachesFrontmostWindow());
        ChildProcess user({"/usr/bin/python3", PLIM_ANSWER_DIALOG, "portal", answer, "--check",
                           "Allow remote interaction"},
                          false);
        EXPECT_EQ(user.expectLine("pressed ", 30s), "pressed " + answer) << user.readAll();
        waitUntil([&] { return portal.state() != decltype(portal)::State::asking; }, 10s);
        // The dialog had the keyboard; the paste comes, as the user's next dictation would,
        // once the desktop has closed it and given the window back the keyboard.
        std::optional<std::string> active;
        waitUntil(
            [&] {
                gtk->send("active");
                active = gtk->expectLine("active ");
                return active == "active yes";
            },
            10s);
        EXPECT_EQ(active, "active yes") << "the window did not get the keyboard back";
        FocusInjector through(loop,
                              {ports->accessibility, ports->workspace, ports->pasteboard, portal});
        dictations(through);
        return portal.state();
    };

    const auto allowed = pasteThroughThePortal("Share", [&](FocusInjector& through) {
        EXPECT_EQ(insertAndWait(through, "pasted words", *target), InjectionResult::inserted());
        pasteArrivedAndClipboardCameBack(*gtk, "pasted words", "the user's own");
        // The next dictation's paste goes through the same grant: a question would hold it back.
        EXPECT_EQ(insertAndWait(through, "more words", *target), InjectionResult::inserted());
        pasteArrivedAndClipboardCameBack(*gtk, "more words", "the user's own");
    });
    EXPECT_EQ(allowed, linux_desktop::RemoteDesktopKeyEvents::State::running);

    const auto refused = pasteThroughThePortal("Cancel", [&](FocusInjector& through) {
        EXPECT_EQ(insertAndWait(through, "pasted words", *target),
                  InjectionResult::copied(FocusInjector::pasteFailedMessage));
    });
    EXPECT_EQ(refused, linux_desktop::RemoteDesktopKeyEvents::State::refused);
}

// The panel: an XWayland window Mutter leaves where Plim puts it, at the bottom centre of the
// 1280 x 800 monitor (280 x 58, 56 above the bottom), never taking the focus from a native
// Wayland field: a key typed while it shows reaches the field.
TEST_F(GnomeShell, ThePanelShowsAtTheBottomCentreAndTheFieldKeepsTheFocus) {
    auto gtk = start({"gtk", true});
    ASSERT_TRUE(focus(*gtk, "text"));
    auto hud = linux_desktop::makeQtHUDFactory(loop, ports->session)([] { return 0.5; }, [] {});
    hud->show();
    auto& panel =
        dynamic_cast<linux_desktop::QtHUDPanel&>(dynamic_cast<RecordingHUD&>(*hud).panel());
    expectPanelAtBottomCentre(panel.window(), 800 - 56 - 58);
    EXPECT_EQ(ports->workspace.frontmostApplication(), gtk->pid());
    constexpr uint v = 0x76;
    keyboard.chord({v});
    EXPECT_TRUE(waitUntil([&] { return fieldText(*gtk, "text") == "v"; }, 5s))
        << fieldText(*gtk, "text");
}

// The tray as a user meets it: the pointer clicks Plim's icon where the shell shows it in the
// top bar (as the shell tells it on the accessibility bus), and each click starts or stops a
// dictation, later ones as well as the host's first (the host changes how it counts clicks
// after the first Activate that succeeds). The transcript reaches the focused native field.
TEST_F(GnomeShell, ClicksOnTheIconInTheTopBarStartAndStopDictations) {
    QTemporaryDir scratch;
    PlimOnDesktop plim(PLIM_BINARY, scratch.path());
    ASSERT_TRUE(plim.endpoint.ready()) << "the speech server did not start";
    // The pointer's session puts the shell's screen-sharing indicator beside the status items,
    // which moves them: the icon is looked for once the session is on.
    MutterInput pointer(MutterInput::Pointer::yes);
    ASSERT_TRUE(pointer) << "Mutter's remote-desktop interface gave no pointer";
    auto gtk = start({"gtk", true});
    ASSERT_TRUE(focus(*gtk, "text"));
    const auto icon = inTheTopBar({"Plim"});
    ASSERT_TRUE(icon);
    const auto click = [&] { pointer.click(icon->centerX(), icon->centerY()); };

    // The second transcript goes in after the first.
    for (const std::string phrase : {"good morning everyone", "hello world"}) {
        SCOPED_TRACE(phrase);
        EXPECT_EQ(plim.dictate(click, scratch.path(), QString::fromStdString(phrase)),
                  "tooltip\tPlim: Done");
        EXPECT_TRUE(waitUntil(
            [&] {
                const std::string text = fieldText(*gtk, "text");
                return text.size() >= phrase.size() &&
                       text.compare(text.size() - phrase.size(), phrase.size(), phrase) == 0;
            },
            5s))
            << fieldText(*gtk, "text");
    }
    EXPECT_EQ(plim.endpoint.requests().size(), 2u);
}

// Without a tray host the shell gets the notice, once: a monitor of the session bus sees one
// Notify call that carries it to the desktop's notification server, and the server's one call
// that hands it to GNOME Shell itself; none more after a dictation and longer than Plim waits
// for a host. When the host comes, Plim's icon takes the notice's place: the notification is
// closed, and nothing is told again.
TEST_F(GnomeShell, WithoutTheTrayExtensionTheShellGetsTheNoticeOnce) {
    AppIndicatorExtensionOff extensionOff;
    ASSERT_TRUE(extensionOff) << "the shell did not switch the AppIndicator extension off";
    const std::string rule =
        "type='method_call',interface='org.freedesktop.Notifications',member='";
    ChildProcess monitor(
        {"dbus-monitor", "--session", rule + "Notify'", rule + "CloseNotification'"}, false);
    // It tells the bus's answer to its becoming a monitor first.
    ASSERT_TRUE(monitor.expectLine("signal ", 10s)) << "dbus-monitor did not start";
    // Where each call that carried the notice went, and whether a call closed a notification,
    // until the monitor has been quiet for `quiet`.
    std::multiset<std::string> noticesTo;
    bool closed = false;
    const auto watch = [&](std::chrono::milliseconds quiet) {
        std::string destination;
        while (const auto line = monitor.readLine(quiet)) {
            if (const auto to = line->find("destination="); to != std::string::npos) {
                destination = line->substr(to + 12, line->find(' ', to) - to - 12);
                closed |= line->find("member=CloseNotification") != std::string::npos;
            } else if (*line ==
                       "   string \"Plim is running, but its icon has no place to show\"") {
                noticesTo.insert(destination);
            }
        }
    };
    const std::string shell = QDBusConnection::sessionBus()
                                  .interface()
                                  ->serviceOwner(QStringLiteral("org.gnome.Shell"))
                                  .value()
                                  .toStdString();
    const std::multiset<std::string> once{"org.freedesktop.Notifications", shell};

    QTemporaryDir scratch;
    PlimOnDesktop plim(PLIM_BINARY, scratch.path());
    ASSERT_TRUE(plim.endpoint.ready()) << "the speech server did not start";
    auto gtk = start({"gtk", true});
    ASSERT_TRUE(focus(*gtk, "text"));
    EXPECT_EQ(plim.dictate([&] { plim.toggle(); }, scratch.path(), "hello world"),
              "tooltip\tPlim: Done");
    runFor(std::chrono::milliseconds(linux_desktop::TrayHostWatch::defaultPatience) + 1s);
    watch(500ms);
    EXPECT_EQ(noticesTo, once);
    EXPECT_FALSE(closed);

    extensionOff.switchOn();
    const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_TRUE(
        waitUntil([&] { return !registeredItem(address, plim.process->pid()).empty(); }, 15s))
        << "the item did not register with the extension's watcher";
    watch(3s);
    EXPECT_TRUE(closed) << "the notice stayed when the icon found its place";
    EXPECT_EQ(noticesTo, once);
}

// The tray: the AppIndicator extension is the shell's StatusNotifierItem host; the item
// registers with it, and the host's click starts a dictation.
TEST(GnomeTray, TheItemRegistersWithTheExtensionAndAnswersItsCalls) {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    PLIM_SKIP_UNLESS(desktop && std::string(desktop) == "GNOME",
                     "needs the GNOME session: scripts/gnome-session -- ctest ...");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    test::ensureApplication(false);
    itemRegistersAndAnswersTheHost(PLIM_BINARY);
}

}  // namespace
}  // namespace plim
