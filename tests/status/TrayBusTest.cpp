/*
 * Tests the D-Bus side of the Linux tray on test buses. A StatusNotifierItem registers with a
 * watcher, and the dbusmenu it exports is fed from StatusPresenter::menu. Also covered are the
 * desktop portal's microphone permission, desktop notices with a window fallback, and the watch
 * that tells the user when no tray host shows the icon. FakeService objects play watcher, portal
 * and notification server, replying through a handler and keeping calls for callsOf. Test clients
 * call over named connections while waitUntil and runFor turn the Qt loop so replies and signals
 * travel.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTemporaryFile>
#include <QVariantMap>
#include <map>

#include "app/StatusPresenter.hpp"
#include "core/RecorderError.hpp"
#include "platform/linux/tray/DesktopNotice.hpp"
#include "platform/linux/tray/PortalMicrophonePermission.hpp"
#include "platform/linux/tray/QtStatusItem.hpp"
#include "platform/linux/tray/StatusNotifierItem.hpp"
#include "platform/linux/tray/TrayHostWatch.hpp"
#include "support/BusTest.hpp"

namespace plim::linux_desktop {
namespace {

using namespace std::chrono_literals;
using namespace plim::test;

// ---- the item's clicks, on a bus that admits other users

class TrayItemOnSharedBus : public OnSharedBus {};

// A watcher with a host, which takes every item offered.
std::unique_ptr<FakeService> acceptingWatcher(QDBusConnection bus) {
    // Replies to a property Get with the variant true and to any other call with an empty reply,
    // so registering an item always succeeds.
    return std::make_unique<FakeService>(
        std::move(bus), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
        [](const QDBusMessage& call, const QDBusConnection& peer) {
            peer.send(call.member() == "Get"
                          ? call.createReply(QVariant::fromValue(QDBusVariant(true)))
                          : call.createReply());
        });
}

// On a bus that admits other users, only calls from the item's own user may click the item or
// drive its menu; GNOME Shell's Activate is answered differently but still counts as a click.
TEST_F(TrayItemOnSharedBus, OnlyTheOwnUserCanClickTheItemAndGnomeShellsClicksStayClicks) {
    const auto watcher = acceptingWatcher(connection("watcher"));
    QDBusConnection itemBus = connection("plim");
    std::vector<StatusNotifierItem::Click> clicks;
    // The click handler records each click kind and ignores the coordinates.
    StatusNotifierItem item(
        itemBus, "plim", "Plim",
        [&](StatusNotifierItem::Click click, int, int) { clicks.push_back(click); },
        [] { return true; }, [] {});
    item.offer();
    ASSERT_TRUE(waitUntil([&] { return item.isRegistered(); }));

    const std::string name = itemBus.baseService().toStdString();
    // Each click method called by another user must be refused and must not reach the handler.
    for (const char* method : {"Activate", "ContextMenu", "SecondaryActivate"}) {
        EXPECT_TRUE(refused(asAnotherUser({name, StatusNotifierItem::objectPath,
                                           std::string("org.kde.StatusNotifierItem.") + method,
                                           "int32:10", "int32:10"})))
            << method;
    }
    EXPECT_TRUE(clicks.empty()) << "another user clicked the icon";
    bool menuChosen = false;
    // A menu with one Quit entry lets the test check that another user's Event and AboutToShow
    // calls are refused too; runFor gives any queued handler time to run before the check.
    item.exportedMenu().setSource([&] {
        return std::vector<MenuItem>{
            {MenuItem::Kind::item, "Quit", "", true, [&] { menuChosen = true; }}};
    });
    for (const auto& call :
         std::vector<std::vector<std::string>>{{"com.canonical.dbusmenu.Event", "int32:1",
                                                "string:clicked", "variant:int32:0", "uint32:0"},
                                               {"com.canonical.dbusmenu.AboutToShow", "int32:0"}}) {
        std::vector<std::string> arguments{name, DBusMenu::objectPath};
        arguments.insert(arguments.end(), call.begin(), call.end());
        EXPECT_TRUE(refused(asAnotherUser(arguments))) << call[0];
    }
    runFor(100ms);
    EXPECT_FALSE(menuChosen) << "another user chose from the menu";

    // The same call from the own user is answered normally and records one primary click.
    auto click =
        QDBusMessage::createMethodCall(itemBus.baseService(), StatusNotifierItem::objectPath,
                                       "org.kde.StatusNotifierItem", "Activate");
    click << 10 << 10;
    const QDBusMessage reply = connection("host").call(click, QDBus::BlockWithGui);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(clicks, std::vector{StatusNotifierItem::Click::primary});

    // GNOME Shell's AppIndicator host keeps activating on single clicks only while Activate
    // is answered as not gone through (and not as unknown): the click is taken all the same.
    QDBusConnection shell = connection("shell");
    // Once the caller owns org.gnome.Shell, Activate is answered with an error other than
    // UnknownMethod, while the handler still records a second primary click.
    ASSERT_TRUE(shell.registerService("org.gnome.Shell"));
    const QDBusMessage shellReply = shell.call(click, QDBus::BlockWithGui);
    EXPECT_EQ(shellReply.type(), QDBusMessage::ErrorMessage);
    EXPECT_NE(shellReply.errorName(), "org.freedesktop.DBus.Error.UnknownMethod");
    EXPECT_EQ(clicks, std::vector(2, StatusNotifierItem::Click::primary));
}

// ---- the menu, exported for hosts that draw it themselves

class TrayMenu : public OnPrivateBus {
protected:
    // The menu source reads state and actions at each request, so a test changes state and then
    // refreshes or calls AboutToShow to have the host see it.
    void SetUp() override {
        watcher = acceptingWatcher(connection("watcher"));
        item = std::make_unique<StatusNotifierItem>(
            itemBus, "plim", "Plim", [](StatusNotifierItem::Click, int, int) {},
            [] { return true; }, [] {});
        item->exportedMenu().setSource([this] { return StatusPresenter::menu(state, actions); });
        item->offer();
        ASSERT_TRUE(waitUntil([&] { return item->isRegistered(); }));
    }

    // A blocking call from the host connection that keeps processing events, so the item in this
    // same process can answer it.
    QDBusMessage call(const QString& method, const QVariantList& arguments,
                      const QString& interface = "com.canonical.dbusmenu",
                      const QString& path = DBusMenu::objectPath) {
        auto message =
            QDBusMessage::createMethodCall(itemBus.baseService(), path, interface, method);
        message.setArguments(arguments);
        return host.call(message, QDBus::BlockWithGui);
    }

    // The menu as a host draws it: "-" for a separator, "(off)" after a disabled entry.
    std::pair<uint, std::vector<std::string>> layout() {
        // Asks for the whole tree below the root, depth -1, with no property filter; the reply
        // carries the layout revision and the root item.
        const QDBusMessage reply = call("GetLayout", {0, -1, QStringList()});
        EXPECT_EQ(reply.signature(), "u(ia{sv}av)") << reply.errorMessage().toStdString();
        // A reply of the wrong shape has already failed the signature check; an empty result keeps
        // the test from reading past it.
        if (reply.arguments().size() != 2) return {};
        DBusMenuLayoutItem root;
        reply.arguments().at(1).value<QDBusArgument>() >> root;
        std::vector<std::string> lines;
        for (const auto& child : root.children) {
            const QVariantMap& p = child.properties;
            if (p.value("type").toString() == "separator") {
                lines.push_back("-");
                continue;
            }
            EXPECT_TRUE(p.value("visible", true).toBool());
            lines.push_back(p.value("label").toString().toStdString() +
                            (p.value("enabled", true).toBool() ? "" : " (off)"));
            // Remembers each drawn line's id, which click then looks up; a stale id stays until
            // the next layout.
            ids[lines.back()] = child.id;
        }
        return {reply.arguments().at(0).toUInt(), lines};
    }

    // Clicks the entry of the line last drawn; whether the click was answered as taken.
    bool click(const std::string& line) {
        // Sends a "clicked" Event with empty data and timestamp 0; a normal reply means the item
        // took the click, even when the entry runs nothing.
        return call("Event",
                    {ids.at(line), QString("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u})
                   .type() == QDBusMessage::ReplyMessage;
    }

    QDBusConnection itemBus = connection("plim");
    QDBusConnection host = connection("host");
    std::unique_ptr<FakeService> watcher;
    std::unique_ptr<StatusNotifierItem> item;
    StatusState state;
    std::vector<std::string> chosen;
    // The five callbacks in the order StatusMenuActions takes them, each recording its own name.
    StatusMenuActions actions{
        [this] { chosen.push_back("microphone"); }, [this] { chosen.push_back("retry"); },
        [this] { chosen.push_back("copy"); }, [this] { chosen.push_back("settings"); },
        [this] { chosen.push_back("quit"); }};
    std::map<std::string, int> ids;
};

// Checks the Menu property and the dbusmenu Version, the layout and shortcuts, that a click runs
// only enabled entries, and that a new state is announced and refuses clicks on entries it
// removed.
TEST_F(TrayMenu, HostsDrawTheMenuOfNowAndAClickRunsItsEntryOnceAnswered) {
    const QDBusMessage menuPath =
        call("Get", {"org.kde.StatusNotifierItem", "Menu"}, "org.freedesktop.DBus.Properties",
             StatusNotifierItem::objectPath);
    ASSERT_EQ(menuPath.arguments().size(), 1);
    EXPECT_EQ(qdbus_cast<QDBusVariant>(menuPath.arguments().at(0))
                  .variant()
                  .value<QDBusObjectPath>()
                  .path(),
              DBusMenu::objectPath);
    const QDBusMessage version =
        call("Get", {"com.canonical.dbusmenu", "Version"}, "org.freedesktop.DBus.Properties");
    ASSERT_EQ(version.arguments().size(), 1);
    EXPECT_EQ(qdbus_cast<QDBusVariant>(version.arguments().at(0)).variant().toUInt(), 3u);

    // AboutToShow answers true when the menu changed since the host last drew it, and false on the
    // next call with nothing new.
    state.hasKeptRecording = true;
    state.hasLastTranscript = true;
    EXPECT_EQ(call("AboutToShow", {0}).arguments().value(0).toBool(), true)
        << "the kept recording and the transcript are new";
    auto [revision, lines] = layout();
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Ready (off)", "-", "Retry Last Dictation (off)",
                                        "Copy Last Transcript", "Settings\u2026", "Quit Plim"}));
    EXPECT_EQ(call("AboutToShow", {0}).arguments().value(0).toBool(), false);
    // The Settings shortcut is exported as one key combination: Control and ",".
    const QDBusMessage shortcut =
        call("GetProperty", {ids.at("Settings\u2026"), QString("shortcut")});
    ASSERT_EQ(shortcut.arguments().size(), 1) << shortcut.errorMessage().toStdString();
    EXPECT_EQ(qdbus_cast<QList<QStringList>>(
                  qdbus_cast<QDBusVariant>(shortcut.arguments().at(0)).variant()),
              (QList<QStringList>{{"Control", ","}}));

    // Clicks on disabled entries are still answered as taken, but after 100 ms only the copy
    // action has run.
    EXPECT_TRUE(click("Copy Last Transcript"));
    EXPECT_TRUE(waitUntil([&] { return !chosen.empty(); }));
    EXPECT_TRUE(click("Retry Last Dictation (off)"));
    EXPECT_TRUE(click("Ready (off)"));
    runFor(100ms);
    EXPECT_EQ(chosen, std::vector<std::string>{"copy"}) << "disabled entries do nothing";

    // A change of state reaches the hosts as a new layout; what a host shows before it has
    // fetched it is not run.
    std::vector<uint> announced;
    QObject::connect(&item->exportedMenu(), &DBusMenu::LayoutUpdated,
                     [&](uint newer, int) { announced.push_back(newer); });
    // Changing the state and refreshing emits exactly one LayoutUpdated with a higher revision;
    // the old Copy id is no longer in the menu, so clicking it is refused and runs nothing.
    state.phase = DictationPhase::recording;
    state.hasLastTranscript = false;
    item->exportedMenu().refresh();
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_GT(announced[0], revision);
    EXPECT_FALSE(click("Copy Last Transcript"));
    runFor(100ms);
    EXPECT_EQ(chosen, std::vector<std::string>{"copy"}) << "that entry is gone";

    // The next GetLayout carries the announced revision and the recording menu without the copy
    // entry.
    const auto [newRevision, newLines] = layout();
    EXPECT_EQ(newRevision, announced[0]);
    EXPECT_EQ(newLines,
              (std::vector<std::string>{"Recording (off)", "-", "Retry Last Dictation (off)",
                                        "Settings\u2026", "Quit Plim"}));
    // Enabling retry is reported by AboutToShow as a change, and the retry entry at index 2 now
    // runs its action.
    state.canRetry = true;
    EXPECT_EQ(call("AboutToShow", {0}).arguments().value(0).toBool(), true);
    EXPECT_EQ(layout().second[2], "Retry Last Dictation");
    EXPECT_TRUE(click("Retry Last Dictation"));
    EXPECT_TRUE(waitUntil([&] { return chosen.size() == 2; }));
    EXPECT_EQ(chosen.back(), "retry");
}

// GNOME Shell's host opens an item's exported menu on the left press itself, before any
// Activate: to it the item names no menu, so that its click stays a dictation's. Any other host
// is given the menu, also once GNOME Shell has gone.
TEST_F(TrayMenu, GnomeShellsHostIsToldOfNoMenuAndOthersAreGivenIt) {
    // Reads the item's Menu property, giving an empty string if the reply carries no value.
    const auto menuPath = [&] {
        const QDBusMessage reply =
            call("Get", {"org.kde.StatusNotifierItem", "Menu"}, "org.freedesktop.DBus.Properties",
                 StatusNotifierItem::objectPath);
        return reply.arguments().isEmpty() ? QString()
                                           : qdbus_cast<QDBusVariant>(reply.arguments().at(0))
                                                 .variant()
                                                 .value<QDBusObjectPath>()
                                                 .path();
    };
    EXPECT_EQ(menuPath(), DBusMenu::objectPath);
    // GNOME Shell's extension takes the watcher's name over; the item is offered to it.
    QDBusConnection shell = connection("shell");
    ASSERT_TRUE(shell.registerService("org.gnome.Shell"));
    // Dropping the first watcher frees the watcher's name, so the one on the shell connection can
    // take it and the item registers again there.
    watcher.reset();
    const auto shellsWatcher = acceptingWatcher(shell);
    ASSERT_TRUE(waitUntil([&] { return item->isRegistered(); }));
    // While org.gnome.Shell is owned, the Menu property is /NO_DBUSMENU; releasing the name brings
    // back the real menu path.
    EXPECT_TRUE(waitUntil([&] { return menuPath() == "/NO_DBUSMENU"; }))
        << menuPath().toStdString();
    ASSERT_TRUE(shell.unregisterService("org.gnome.Shell"));
    EXPECT_TRUE(waitUntil([&] { return menuPath() == DBusMenu::objectPath; }))
        << menuPath().toStdString();
}

// ---- the microphone permission through the desktop portal

enum class PortalAnswers { response, responseBeforeReply, notAllowed, never };

// How the fake portal answers AccessDevice, and the response code it reports; in these tests 0
// grants and 1 or 2 refuse.
struct PortalScript {
    PortalAnswers how = PortalAnswers::response;
    uint response = 0;
};

class MicrophonePortal : public OnPrivateBus {
protected:
    // The marker file must exist, since the permission treats an existing marker path as running
    // inside a sandbox.
    void SetUp() override {
        ASSERT_TRUE(marker.open());
        portalBus = connection("portal");
        portal = std::make_unique<FakeService>(
            portalBus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
            [this](const QDBusMessage& call, const QDBusConnection& peer) { answer(call, peer); });
    }

    // NotAllowed answers with an error and no request. Otherwise the request path comes from the
    // call's options, and the Response signal is sent after the reply, before it, or not at all,
    // as the script says.
    void answer(const QDBusMessage& call, const QDBusConnection& peer) {
        if (call.member() != "AccessDevice") return;
        if (script.how == PortalAnswers::notAllowed) {
            peer.send(call.createErrorReply("org.freedesktop.portal.Error.NotAllowed",
                                            "This call is not available inside the sandbox"));
            return;
        }
        const auto options = qdbus_cast<QVariantMap>(call.arguments().at(2));
        const QString path = portalRequestPath(call, options);
        const auto response = portalResponse(path, script.response);
        const auto reply = call.createReply(QVariant::fromValue(QDBusObjectPath(path)));
        if (script.how == PortalAnswers::responseBeforeReply) {
            peer.send(response);
            peer.send(reply);
        } else {
            peer.send(reply);
            if (script.how == PortalAnswers::response) peer.send(response);
        }
    }

    // Asks once; answers what arrived within the deadline.
    std::optional<bool> ask(PortalMicrophonePermission& permission,
                            std::chrono::milliseconds patience = 5s) {
        std::optional<bool> answer;
        bool answeredInside = true;
        permission.requestRecordPermission([&](bool granted) { answer = granted; });
        answeredInside = answer.has_value();
        EXPECT_FALSE(answeredInside) << "the answer never comes inside the call";
        waitUntil([&] { return answer.has_value(); }, patience);
        return answer;
    }

    // Its path is handed to PortalMicrophonePermission as the marker to look for.
    QTemporaryFile marker;  // stands for /.flatpak-info
    PortalScript script;
    // Built with an empty name here and replaced by the portal connection in SetUp.
    QDBusConnection portalBus{QString()};
    std::unique_ptr<FakeService> portal;
};

TEST_F(MicrophonePortal, OutsideASandboxTheMicrophoneIsGrantedWithoutAsking) {
    // A path that does not exist means no sandbox: the permission is granted at once and the
    // portal never sees a call.
    PortalMicrophonePermission permission(connection("app"), marker.fileName() + ".absent");
    EXPECT_FALSE(permission.sandboxed());
    EXPECT_EQ(permission.recordPermission(), RecordPermission::granted);
    EXPECT_TRUE(portal->calls().empty());
}

// GNOME, also as ubuntu:GNOME, is pointed to its privacy settings; every other desktop, including
// an empty name, gets the sound settings text, which the permission error then appends to its
// fixed sentence.
TEST_F(MicrophonePortal, ARefusalSendsTheUserWhereTheirDesktopAllowsTheMicrophone) {
    const std::string soundSettings =
        "Allow Plim to use the microphone in the desktop's sound settings (Open Microphone "
        "Settings\u2026 in Plim's menu), and check that the input is not muted.";
    const std::vector<std::pair<QString, std::string>> table{
        {"GNOME", "Allow Plim in Settings > Privacy > Microphone."},
        {"ubuntu:GNOME", "Allow Plim in Settings > Privacy > Microphone."},
        {"KDE", soundSettings},
        {"XFCE", soundSettings},
        {"", soundSettings},
    };
    for (const auto& [desktop, guidance] : table) {
        SCOPED_TRACE(desktop.toStdString());
        PortalMicrophonePermission permission(connection("app"), marker.fileName(), desktop);
        EXPECT_EQ(permission.deniedGuidance(), guidance);
        EXPECT_EQ(RecorderError::permissionDenied(permission.deniedGuidance()).errorDescription(),
                  "Microphone permission is denied. " + guidance);
    }
}

// Inside the sandbox the state starts undetermined, and every request reaches the portal, whether
// the response comes after the reply or before it.
TEST_F(MicrophonePortal, InsideFlatpakThePortalIsAskedForTheMicrophoneEachTime) {
    PortalMicrophonePermission permission(connection("app"), marker.fileName());
    EXPECT_TRUE(permission.sandboxed());
    EXPECT_EQ(permission.recordPermission(), RecordPermission::undetermined);

    struct Row {
        PortalAnswers how;
        uint response;
        bool expected;
    };
    for (const Row row :
         {Row{PortalAnswers::response, 0, true}, Row{PortalAnswers::response, 1, false},
          Row{PortalAnswers::response, 2, false}, Row{PortalAnswers::responseBeforeReply, 0, true},
          Row{PortalAnswers::responseBeforeReply, 1, false}}) {
        script = {row.how, row.response};
        EXPECT_EQ(ask(permission), row.expected) << "response " << row.response;
    }
    const auto calls = portal->callsOf("AccessDevice");
    // Five rows give five AccessDevice calls because no answer is kept between requests.
    ASSERT_EQ(calls.size(), 5u) << "no answer is cached";
    const auto arguments = calls.front().arguments();
    EXPECT_EQ(calls.front().interface(), "org.freedesktop.portal.Device");
    // The call carries the process id, the single device "microphone" and options whose
    // handle_token differs from call to call, so the request paths do not clash.
    EXPECT_EQ(arguments.at(0).toUInt(), uint(QCoreApplication::applicationPid()));
    EXPECT_EQ(arguments.at(1).toStringList(), QStringList{"microphone"});
    EXPECT_NE(
        qdbus_cast<QVariantMap>(arguments.at(2)).value("handle_token").toString(),
        qdbus_cast<QVariantMap>(calls.back().arguments().at(2)).value("handle_token").toString());
}

// Two requests are open at once and answered in the opposite order; each callback must get the
// answer to its own request.
TEST_F(MicrophonePortal, TwoOpenPromptsGetTheirOwnAnswers) {
    PortalMicrophonePermission permission(connection("app"), marker.fileName());
    script = {PortalAnswers::never, 0};
    std::optional<bool> first, second;
    permission.requestRecordPermission([&](bool granted) { first = granted; });
    permission.requestRecordPermission([&](bool granted) { second = granted; });
    ASSERT_TRUE(waitUntil([&] { return portal->callsOf("AccessDevice").size() == 2; }));
    runFor(200ms);
    EXPECT_FALSE(first || second) << "no answer before the user gives one";

    // The user refuses the second prompt, then allows the first.
    auto respond = [&](const QDBusMessage& call, uint code) {
        const auto options = qdbus_cast<QVariantMap>(call.arguments().at(2));
        portalBus.send(portalResponse(portalRequestPath(call, options), code));
    };
    const auto calls = portal->callsOf("AccessDevice");
    respond(calls[1], 1);
    ASSERT_TRUE(waitUntil([&] { return second.has_value(); }));
    EXPECT_FALSE(first);
    respond(calls[0], 0);
    ASSERT_TRUE(waitUntil([&] { return first.has_value(); }));
    EXPECT_EQ(first, true);
    EXPECT_EQ(second, false);
}

// A NotAllowed error and a missing portal both give true, so the recording meets the sound
// server's policy.
TEST_F(MicrophonePortal, WhenThePortalCannotAskTheSoundServerDecides) {
    // The portal refuses the question from a sandbox, or is not there at all: the recording
    // then meets the sound server's own policy instead of a refusal made up here.
    PortalMicrophonePermission permission(connection("app"), marker.fileName());
    script = {PortalAnswers::notAllowed, 0};
    EXPECT_EQ(ask(permission), true);
    // Removing the fake service leaves no portal on the bus for the second ask.
    portal.reset();
    EXPECT_EQ(ask(permission), true);
}

// ---- telling the user, and the tray host watch

class Notifications : public OnPrivateBus {
protected:
    // Notify always answers with id 41, which the close call must then carry back.
    void serve() {
        server = std::make_unique<FakeService>(
            connection("notifications"), "org.freedesktop.Notifications",
            "/org/freedesktop/Notifications",
            [](const QDBusMessage& call, const QDBusConnection& peer) {
                if (call.member() == "Notify") peer.send(call.createReply(QVariant(uint(41))));
                if (call.member() == "CloseNotification") peer.send(call.createReply());
            });
    }
    // The first visible message box among the top-level widgets, or null when the notice did not
    // fall back to a window.
    static QMessageBox* noticeWindow() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box != nullptr && box->isVisible()) return box;
        }
        return nullptr;
    }

    std::unique_ptr<FakeService> server;
};

// Notify gets "Plim" at index 0, summary at 3, body at 4 and timeout -1; with a server present no
// window opens, and withdrawing closes notification 41.
TEST_F(Notifications, ANoticeIsANotificationTakenBackWhenWithdrawn) {
    serve();
    DesktopNotice notice(connection("app"));
    notice.show("Summary", "Body");
    ASSERT_TRUE(waitUntil([&] { return server->callsOf("Notify").size() == 1; }));
    const auto arguments = server->callsOf("Notify").front().arguments();
    EXPECT_EQ(arguments.at(0).toString(), "Plim");
    EXPECT_EQ(arguments.at(3).toString(), "Summary");
    EXPECT_EQ(arguments.at(4).toString(), "Body");
    EXPECT_EQ(arguments.at(7).toInt(), -1);
    runFor(100ms);
    EXPECT_EQ(noticeWindow(), nullptr);

    notice.withdraw();
    ASSERT_TRUE(waitUntil([&] { return server->callsOf("CloseNotification").size() == 1; }));
    EXPECT_EQ(server->callsOf("CloseNotification").front().arguments().at(0).toUInt(), 41u);
}

// Withdrawing right after show, before the Notify reply has come back, must still send one
// CloseNotification once the id is known.
TEST_F(Notifications, AWithdrawalBeforeTheServerAnsweredStillClosesTheNotification) {
    serve();
    DesktopNotice notice(connection("app"));
    notice.show("Summary", "Body");
    notice.withdraw();
    ASSERT_TRUE(waitUntil([&] { return server->callsOf("CloseNotification").size() == 1; }));
}

// Without a notification server the notice becomes a message box with the summary as text and the
// body as informative text, and withdrawing closes it.
TEST_F(Notifications, WithoutANotificationServerTheNoticeIsASmallWindow) {
    DesktopNotice notice(connection("app"));
    notice.show("Summary", "Body");
    ASSERT_TRUE(waitUntil([&] { return noticeWindow() != nullptr; }));
    EXPECT_EQ(noticeWindow()->text(), "Summary");
    EXPECT_EQ(noticeWindow()->informativeText(), "Body");
    notice.withdraw();
    EXPECT_TRUE(waitUntil([&] { return noticeWindow() == nullptr; }));
}

// The offscreen platform has no tray. With 300 ms of patience nothing is sent at 200 ms, then
// exactly one notification follows, and a further second adds none.
TEST_F(Notifications, WithNoTrayHostTheUserIsToldOnce) {
    serve();
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "offscreen has no tray";
    QtStatusItem item;
    item.setImage("waveform.badge.mic", "Plim Ready");
    DesktopNotice notice(connection("app"));
    TrayHostWatch watch(item, notice, 300ms);
    watch.start();
    runFor(200ms);
    EXPECT_TRUE(server->callsOf("Notify").empty()) << "patience first";
    ASSERT_TRUE(waitUntil([&] { return server->callsOf("Notify").size() == 1; }));
    const auto arguments = server->callsOf("Notify").front().arguments();
    EXPECT_EQ(arguments.at(3).toString(), "Plim is running, but its icon has no place to show");
    runFor(1s);
    EXPECT_EQ(server->callsOf("Notify").size(), 1u) << "once";
}

}  // namespace
}  // namespace plim::linux_desktop
