/*
 * Tests the Linux control layer against real D-Bus peers on a private bus. It covers
 * ControlService exporting Plim's interface, ControlClient and StatusStream calling and watching
 * it, PortalGlobalShortcuts talking to a scripted fake of the desktop portal, and key combinations
 * parsed from settings. The Interface fixture builds services whose command callback appends to
 * performed and whose status callback returns the fixture's status member, so a test changes
 * status and then calls statusChanged(). Service, clients and fakes share this process on separate
 * connections, so blocking calls use BlockWithGui and later effects are awaited with waitUntil or
 * runFor. SignalCatcher needs Q_OBJECT, so the moc file is included at the end.
 */
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QVariantMap>

#include "platform/linux/control/ControlClient.hpp"
#include "platform/linux/control/ControlService.hpp"
#include "platform/linux/control/KeyCombination.hpp"
#include "platform/linux/control/PortalGlobalShortcuts.hpp"
#include "support/BusTest.hpp"

// The session-bus interface, the command's client and the portal's shortcuts, each against
// real D-Bus peers on a private bus.

namespace plim::linux_desktop {
namespace {

using namespace std::chrono_literals;
using namespace plim::test;

// Hands each signal it listens to to a function.
class SignalCatcher final : public QObject {
    Q_OBJECT
public:
    // The connection is kept so that listen() can subscribe on it later.
    SignalCatcher(QDBusConnection bus, std::function<void(const QDBusMessage&)> heard)
        : bus_(std::move(bus)), heard_(std::move(heard)) {}
    bool listen(const QString& service, const QString& path, const QString& interface,
                const QString& name) {
        // Qt's connect needs a slot on a QObject, which is why this class exists. It returns false
        // when the subscription fails, and the tests assert on that.
        return bus_.connect(service, path, interface, name, this, SLOT(heard(QDBusMessage)));
    }

public Q_SLOTS:
    void heard(const QDBusMessage& message) { heard_(message); }

private:
    QDBusConnection bus_;
    std::function<void(const QDBusMessage&)> heard_;
};

// ---- the interface of the running Plim

class Interface : public OnPrivateBus {
protected:
    // Each call makes a new service on the given connection. Every such service shares this
    // fixture's performed vector and status member.
    std::unique_ptr<ControlService> serve(QDBusConnection on) {
        return std::make_unique<ControlService>(
            on, [this](ControlCommand command) { performed.push_back(command); },
            [this] { return status; });
    }

    std::vector<ControlCommand> performed;
    // The status a service reports from the start. The PhaseChanged steps below count their
    // changes from this idle, "Plim: Ready", nothing-kept status.
    ControlStatus status{DictationPhase::idle, "Plim: Ready", false};
};

TEST_F(Interface, IsIntrospectableWithItsMethodsPropertyAndSignal) {
    auto service = serve(connection("plim"));
    // The service must own the name before any call addressed to it can arrive.
    ASSERT_EQ(service->claim(), ControlService::Claim::owned);
    auto introspect = QDBusMessage::createMethodCall(
        controlServiceName, controlObjectPath, "org.freedesktop.DBus.Introspectable", "Introspect");
    // BlockWithGui keeps processing events while it waits, so the service in this same thread can
    // answer.
    const QDBusMessage reply = connection("caller").call(introspect, QDBus::BlockWithGui);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const QString xml = reply.arguments().at(0).toString();
    for (const char* part :
         {"<interface name=\"io.plim.Plim\">", "<method name=\"Toggle\">",
          "<method name=\"Start\">", "<method name=\"Stop\">", "<method name=\"Cancel\">",
          "<method name=\"Retry\">", "<method name=\"OpenSettings\">", "<method name=\"Quit\">",
          "<method name=\"PushToTalkPress\">", "<method name=\"PushToTalkRelease\">",
          "<property name=\"Phase\" type=\"s\" access=\"read\"/>",
          "<property name=\"ToolTip\" type=\"s\" access=\"read\"/>",
          "<property name=\"HasKeptRecording\" type=\"b\" access=\"read\"/>",
          "<signal name=\"PhaseChanged\">"}) {
        EXPECT_TRUE(xml.contains(QLatin1String(part))) << part << "\n" << xml.toStdString();
    }
    // Slots inherited from QObject, such as deleteLater, must not appear in the introspection
    // data.
    EXPECT_FALSE(xml.contains("deleteLater")) << "only the interface is exported";
    // Set this environment variable to print the XML.
    if (qEnvironmentVariableIsSet("PLIM_PRINT_INTROSPECTION")) std::puts(qPrintable(xml));
}

TEST_F(Interface, EachMethodPerformsItsCommand) {
    auto service = serve(connection("plim"));
    ASSERT_EQ(service->claim(), ControlService::Claim::owned);
    const ControlClient client(connection("caller"));
    const std::pair<const char*, ControlCommand> rows[] = {
        {"Toggle", ControlCommand::toggle}, {"Start", ControlCommand::start},
        {"Stop", ControlCommand::stop},     {"Cancel", ControlCommand::cancel},
        {"Retry", ControlCommand::retry},   {"OpenSettings", ControlCommand::openSettings},
        {"Quit", ControlCommand::quit},
    };
    for (const auto& [method, command] : rows) {
        performed.clear();
        // The reply can come before the command runs, so the next line waits for it.
        const auto answer = client.call(method);
        EXPECT_EQ(answer.kind, ControlClient::Answer::Kind::done) << method;
        ASSERT_TRUE(waitUntil([&] { return !performed.empty(); })) << method;
        EXPECT_EQ(performed, std::vector<ControlCommand>{command}) << method;
    }
    // A method the interface lacks is answered as a failure.
    EXPECT_EQ(client.call("Explode").kind, ControlClient::Answer::Kind::failed);

    // Push-to-talk's two methods reach its own handler, in order, and no command.
    EXPECT_EQ(client.call("PushToTalkPress").kind, ControlClient::Answer::Kind::done)
        << "taken even before a handler is set";
    std::vector<bool> held;
    // The handler is set only after one press has already been taken, so held records just the
    // three calls below.
    service->onPushToTalk([&](bool pressed) { held.push_back(pressed); });
    performed.clear();
    for (const char* method : {"PushToTalkPress", "PushToTalkRelease", "PushToTalkPress"}) {
        EXPECT_EQ(client.call(method).kind, ControlClient::Answer::Kind::done) << method;
    }
    ASSERT_TRUE(waitUntil([&] { return held.size() == 3; }));
    EXPECT_EQ(held, (std::vector<bool>{true, false, true}));
    // Push-to-talk calls never pass through the command callback.
    EXPECT_TRUE(performed.empty());
}

TEST_F(Interface, TheStatusIsPropertiesWhoseChangesAreSignalled) {
    auto service = serve(connection("plim"));
    ASSERT_EQ(service->claim(), ControlService::Claim::owned);
    QDBusConnection watcherBus = connection("watcher");
    const ControlClient client(watcherBus);
    // Changed without statusChanged(). The next two reads still see the new status, so property
    // reads go to the status callback each time.
    status = {DictationPhase::transcribing, "Plim: Transcribing", true};
    EXPECT_EQ(client.phase().text, "transcribing");
    auto getAll = QDBusMessage::createMethodCall(controlServiceName, controlObjectPath,
                                                 "org.freedesktop.DBus.Properties", "GetAll");
    // GetAll takes the interface name and answers with all of that interface's properties.
    getAll << QString(controlInterfaceName);
    const QDBusMessage all = watcherBus.call(getAll, QDBus::BlockWithGui);
    EXPECT_EQ(qdbus_cast<QVariantMap>(all.arguments().value(0)),
              (QVariantMap{{"Phase", "transcribing"},
                           {"ToolTip", "Plim: Transcribing"},
                           {"HasKeptRecording", true}}));

    std::vector<QString> phaseSignals;
    std::vector<QVariantMap> changedProperties;
    // Both subscriptions feed this lambda. Any message that is not PhaseChanged is
    // PropertiesChanged, whose first argument is the interface and whose second is the map of
    // changed values.
    auto record = [&](const QDBusMessage& message) {
        if (message.member() == "PhaseChanged") {
            phaseSignals.push_back(message.arguments().at(0).toString());
        } else {
            EXPECT_EQ(message.arguments().at(0).toString(), "io.plim.Plim");
            changedProperties.push_back(qdbus_cast<QVariantMap>(message.arguments().at(1)));
        }
    };
    SignalCatcher catcher(watcherBus, record);
    ASSERT_TRUE(catcher.listen(controlServiceName, controlObjectPath, controlInterfaceName,
                               "PhaseChanged"));
    ASSERT_TRUE(catcher.listen(controlServiceName, controlObjectPath,
                               "org.freedesktop.DBus.Properties", "PropertiesChanged"));
    // Each step: the new status, and what watchers hear of it (only what differs from what
    // they were told last; the service was claimed at idle, "Plim: Ready", nothing kept).
    struct Step {
        ControlStatus status;
        const char* phaseSignal;  // nullptr: none
        QVariantMap changed;      // empty: no PropertiesChanged
    };
    const Step steps[] = {
        {{DictationPhase::recording, "Plim: Recording", false},
         "recording",
         {{"Phase", "recording"}, {"ToolTip", "Plim: Recording"}}},
        {{DictationPhase::recording, "Plim: Recording", false}, nullptr, {}},
        {{DictationPhase::error, "Plim: No network — recording kept", true},
         "error",
         {{"Phase", "error"},
          {"ToolTip", "Plim: No network — recording kept"},
          {"HasKeptRecording", true}}},
        {{DictationPhase::error, "Plim: No network — recording kept", false},
         nullptr,
         {{"HasKeptRecording", false}}},
    };
    for (const Step& step : steps) {
        phaseSignals.clear();
        changedProperties.clear();
        status = step.status;
        service->statusChanged();
        // A call answered after the signals were sent has them delivered.
        EXPECT_EQ(client.phase().kind, ControlClient::Answer::Kind::done);
        // Gives any further, unexpected signals time to arrive, so extra ones would be counted.
        runFor(50ms);
        const std::vector<QString> expectedPhase =
            step.phaseSignal ? std::vector<QString>{step.phaseSignal} : std::vector<QString>{};
        EXPECT_EQ(phaseSignals, expectedPhase) << step.status.toolTip;
        const std::vector<QVariantMap> expectedChanges =
            step.changed.isEmpty() ? std::vector<QVariantMap>{}
                                   : std::vector<QVariantMap>{step.changed};
        EXPECT_EQ(changedProperties, expectedChanges) << step.status.toolTip;
    }
}

TEST_F(Interface, TheStatusStreamPrintsEachDistinctStatusOnceAndEndsWithPlim) {
    std::vector<QString> lines;
    std::optional<ControlClient::Answer> ended;
    // Each call opens a stream on the "panel" connection and starts it. The lambdas collect the
    // lines it prints and the answer it ends with.
    auto follow = [&] {
        auto stream = std::make_unique<StatusStream>(
            connection("panel"), [&](const QString& line) { lines.push_back(line); },
            [&](const ControlClient::Answer& answer) { ended = answer; });
        stream->start();
        return stream;
    };
    {
        // No service owns the name yet, so the stream ends as notRunning without printing
        // anything.
        auto none = follow();
        ASSERT_TRUE(waitUntil([&] { return ended.has_value(); }));
        EXPECT_EQ(ended->kind, ControlClient::Answer::Kind::notRunning);
        EXPECT_TRUE(lines.empty());
    }

    ended.reset();
    auto service = serve(connection("plim"));
    ASSERT_EQ(service->claim(), ControlService::Claim::owned);
    auto stream = follow();
    // The first line is the status at the start, before any change.
    ASSERT_TRUE(waitUntil([&] { return lines.size() == 1; }));
    // The repeated recording status prints no line, so these four statuses add three lines, four
    // in all. The tooltip with quotes, a tab and a newline checks the JSON escaping.
    const ControlStatus changes[] = {
        {DictationPhase::recording, "Plim: Recording", false},
        {DictationPhase::recording, "Plim: Recording", false},
        {DictationPhase::error, "Plim: \"quoted\"\tand\nlines — kept", true},
        {DictationPhase::idle, "Plim: Ready", true},
    };
    for (const ControlStatus& change : changes) {
        status = change;
        service->statusChanged();
    }
    ASSERT_TRUE(waitUntil([&] { return lines.size() == 4; }));
    EXPECT_EQ(
        lines,
        (std::vector<QString>{
            R"({"phase": "idle", "tooltip": "Plim: Ready", "kept": false})",
            R"({"phase": "recording", "tooltip": "Plim: Recording", "kept": false})",
            R"({"phase": "error", "tooltip": "Plim: \"quoted\"\tand\nlines — kept", "kept": true})",
            R"({"phase": "idle", "tooltip": "Plim: Ready", "kept": true})",
        }));
    EXPECT_FALSE(ended.has_value());
    // Destroying the service ends the stream, and the stream reports done rather than notRunning.
    service.reset();
    ASSERT_TRUE(waitUntil([&] { return ended.has_value(); }));
    EXPECT_EQ(ended->kind, ControlClient::Answer::Kind::done);
}

TEST_F(Interface, OneInstancePerBusAndTheClientTellsWhenNoneRuns) {
    const ControlClient client(connection("caller"));
    EXPECT_EQ(client.call("Toggle").kind, ControlClient::Answer::Kind::notRunning);
    EXPECT_EQ(client.phase().kind, ControlClient::Answer::Kind::notRunning);

    auto first = serve(connection("first"));
    ASSERT_EQ(first->claim(), ControlService::Claim::owned);
    std::vector<ControlCommand> secondPerformed;
    // Built directly so that its own callback stays apart from the fixture's performed vector.
    ControlService second(
        connection("second"), [&](ControlCommand command) { secondPerformed.push_back(command); },
        [] { return ControlStatus{}; });
    // taken: another connection owns the name, and calls keep going to the first service.
    EXPECT_EQ(second.claim(), ControlService::Claim::taken);
    EXPECT_EQ(client.call("OpenSettings").kind, ControlClient::Answer::Kind::done);
    ASSERT_TRUE(waitUntil([&] { return !performed.empty(); }));
    EXPECT_EQ(performed, std::vector<ControlCommand>{ControlCommand::openSettings});
    EXPECT_TRUE(secondPerformed.empty());

    // When the first one ends, the name is free for the next.
    first.reset();
    // With the first service destroyed the name is released, so calls find no one until the third
    // service claims it.
    EXPECT_EQ(client.call("Toggle").kind, ControlClient::Answer::Kind::notRunning);
    ControlService third(
        connection("third"), [](ControlCommand) {}, [] { return ControlStatus{}; });
    EXPECT_EQ(third.claim(), ControlService::Claim::owned);
}

TEST_F(Interface, WithoutABusPlimRunsWithoutTheInterface) {
    // A connection name that was never opened gives an unconnected bus, so claim() reports
    // unavailable and the client treats the service as not running.
    ControlService service(
        QDBusConnection(QStringLiteral("never-connected")), [](ControlCommand) {},
        [] { return ControlStatus{}; });
    EXPECT_EQ(service.claim(), ControlService::Claim::unavailable);
    const ControlClient client(QDBusConnection(QStringLiteral("never-connected")));
    EXPECT_EQ(client.call("Toggle").kind, ControlClient::Answer::Kind::notRunning);
}

// ---- other users, on a bus that admits them

class OtherUsers : public OnSharedBus {};

// On the shared bus, calls from another user must be refused while the service's own user is still
// served.
TEST_F(OtherUsers, AreRefusedEveryCommandAndThePhase) {
    std::vector<ControlCommand> performed;
    ControlService service(
        connection("plim"), [&](ControlCommand command) { performed.push_back(command); },
        [] { return ControlStatus{DictationPhase::recording}; });
    std::vector<bool> held;
    service.onPushToTalk([&](bool pressed) { held.push_back(pressed); });
    ASSERT_EQ(service.claim(), ControlService::Claim::owned);
    const std::string interface = controlInterfaceName;
    std::vector<std::vector<std::string>> calls;
    for (const char* method : {"Toggle", "Start", "Stop", "Cancel", "Retry", "OpenSettings", "Quit",
                               "PushToTalkPress", "PushToTalkRelease"}) {
        // Each entry lists the service, the path, the member with its interface and any arguments,
        // in the form handed to asAnotherUser.
        calls.push_back({controlServiceName, controlObjectPath, interface + "." + method});
    }
    calls.push_back({controlServiceName, controlObjectPath, "org.freedesktop.DBus.Properties.Get",
                     "string:" + interface, "string:Phase"});
    calls.push_back({controlServiceName, controlObjectPath,
                     "org.freedesktop.DBus.Properties.GetAll", "string:" + interface});
    // call[2] names the member in the failure message.
    for (const auto& call : calls) EXPECT_TRUE(refused(asAnotherUser(call))) << call[2];

    // The own user is still served, after every refused call would have acted.
    const ControlClient client(connection("caller"));
    // The own user can still read the phase, and only its Cancel reaches performed. None of the
    // refused commands acted, and held stays empty because the refused push-to-talk calls never
    // reached the handler.
    EXPECT_EQ(client.phase().text, "recording");
    EXPECT_EQ(client.call("Cancel").kind, ControlClient::Answer::Kind::done);
    ASSERT_TRUE(waitUntil([&] { return !performed.empty(); }));
    EXPECT_EQ(performed, std::vector<ControlCommand>{ControlCommand::cancel});
    EXPECT_TRUE(held.empty());
}

// ---- the portal's global shortcuts

struct PortalScript {
    // Response codes the fake portal sends for CreateSession and BindShortcuts. 0 lets the step
    // succeed, and the tests below expect 1 and 2 to be reported as refused.
    uint createResponse = 0;
    uint bindResponse = 0;
    // When true, the Response signal goes out before the method reply, so the client must handle a
    // response for a request path it has not yet been told.
    bool responseBeforeReply = false;
};

class ShortcutPortal : public OnPrivateBus {
protected:
    void SetUp() override {
        portalBus = connection("portal");
        // The fake answers each call through answer(), and callsOf later lists the calls it
        // received.
        portal = std::make_unique<FakeService>(
            portalBus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
            [this](const QDBusMessage& call, const QDBusConnection& peer) { answer(call, peer); });
    }

    void answer(const QDBusMessage& call, const QDBusConnection& peer) {
        // Calls to other interfaces, and to members other than the two handled, get neither a
        // reply nor a response.
        if (call.interface() != "org.freedesktop.portal.GlobalShortcuts") return;
        const auto options = qdbus_cast<QVariantMap>(call.arguments().constLast());
        // The request path is derived from the call and its options, and both the reply and the
        // Response signal name it.
        const QString path = portalRequestPath(call, options);
        QDBusMessage response;
        if (call.member() == "CreateSession") {
            // Kept so the tests can check that BindShortcuts names this session and can send
            // shortcut signals for it.
            session = portalSessionPath(call, options);
            response = portalResponse(path, script.createResponse, {{"session_handle", session}});
        } else if (call.member() == "BindShortcuts") {
            response = portalResponse(path, script.bindResponse);
        } else {
            return;
        }
        const auto reply = call.createReply(QVariant::fromValue(QDBusObjectPath(path)));
        if (script.responseBeforeReply) peer.send(response);
        peer.send(reply);
        if (!script.responseBeforeReply) peer.send(response);
    }

    void activate(const QString& sessionPath, const QString& id,
                  const QString& member = QStringLiteral("Activated")) {
        auto signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                 "org.freedesktop.portal.GlobalShortcuts", member);
        // The arguments are the session path, the shortcut id, a fixed timestamp and empty
        // options.
        signal << QVariant::fromValue(QDBusObjectPath(sessionPath)) << id << qulonglong(7)
               << QVariantMap{};
        portalBus.send(signal);
    }

    std::optional<PortalGlobalShortcuts::Outcome> bind(PortalGlobalShortcuts& shortcuts) {
        std::optional<PortalGlobalShortcuts::Outcome> outcome;
        // Toggle and cancel have no release action. Push-to-talk records true on press and false
        // on release.
        shortcuts.bind(
            {{"toggle-dictation", "Toggle Dictation", "LOGO+ALT+d", [this] { ++toggles; }, {}},
             {"cancel-dictation",
              "Cancel Dictation",
              "LOGO+ALT+SHIFT+d",
              [this] { ++cancels; },
              {}},
             {"push-to-talk", "Push to Talk", "CTRL+ALT+space", [this] { held.push_back(true); },
              [this] { held.push_back(false); }}},
            [&](PortalGlobalShortcuts::Outcome o) { outcome = o; });
        // Waits up to five seconds. An unanswered bind returns nullopt, which fails the
        // comparisons in the tests.
        waitUntil([&] { return outcome.has_value(); }, 5s);
        return outcome;
    }

    PortalScript script;
    QString session;
    int toggles = 0;
    int cancels = 0;
    std::vector<bool> held;
    // An unconnected placeholder until SetUp opens the portal connection.
    QDBusConnection portalBus{QString()};
    std::unique_ptr<FakeService> portal;
};

TEST_F(ShortcutPortal, BindsTheShortcutsWithSuggestedKeysAndRunsThemWhenPressed) {
    // Binding must succeed with the Response arriving after the reply and before it.
    for (const bool early : {false, true}) {
        script.responseBeforeReply = early;
        PortalGlobalShortcuts shortcuts(connection("plim"));
        ASSERT_EQ(bind(shortcuts), PortalGlobalShortcuts::Outcome::bound) << early;

        const auto binds = portal->callsOf("BindShortcuts");
        ASSERT_FALSE(binds.empty());
        const QDBusMessage& call = binds.back();
        EXPECT_EQ(qvariant_cast<QDBusObjectPath>(call.arguments().at(0)).path(), session);
        std::map<QString, QVariantMap> sent;
        // The second argument of BindShortcuts is an array of (id, properties) structures, read
        // here into a map by id.
        const auto list = call.arguments().at(1).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString id;
            QVariantMap properties;
            list.beginStructure();
            list >> id >> properties;
            list.endStructure();
            sent[id] = properties;
        }
        list.endArray();
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent["toggle-dictation"].value("description").toString(), "Toggle Dictation");
        EXPECT_EQ(sent["toggle-dictation"].value("preferred_trigger").toString(), "LOGO+ALT+d");
        EXPECT_EQ(sent["cancel-dictation"].value("preferred_trigger").toString(),
                  "LOGO+ALT+SHIFT+d");

        EXPECT_EQ(sent["push-to-talk"].value("preferred_trigger").toString(), "CTRL+ALT+space");

        toggles = cancels = 0;
        held.clear();
        // Signals arrive in the order sent: by the last one, the others have been heard.
        activate("/org/freedesktop/portal/desktop/session/someone/else", "toggle-dictation");
        activate(session, "toggle-dictation");
        activate(session, "toggle-dictation", "Deactivated");
        activate(session, "push-to-talk");
        activate("/org/freedesktop/portal/desktop/session/someone/else", "push-to-talk",
                 "Deactivated");
        activate(session, "push-to-talk", "Deactivated");
        activate(session, "cancel-dictation");
        ASSERT_TRUE(waitUntil([&] { return cancels == 1; }));
        EXPECT_EQ(toggles, 1) << "another program's session is not Plim's; a release is no press";
        EXPECT_EQ(held, (std::vector<bool>{true, false}));
    }
}

TEST_F(ShortcutPortal, ARefusalOrAMissingPortalIsReported) {
    // The session is created, but the binding is refused.
    script.bindResponse = 1;
    {
        PortalGlobalShortcuts shortcuts(connection("plim"));
        EXPECT_EQ(bind(shortcuts), PortalGlobalShortcuts::Outcome::refused);
    }
    // Now the session itself is refused. The earlier BindShortcuts call is still recorded, so a
    // count of 1 means no new one was sent.
    script = {2, 0, false};
    {
        PortalGlobalShortcuts shortcuts(connection("plim"));
        EXPECT_EQ(bind(shortcuts), PortalGlobalShortcuts::Outcome::refused);
        EXPECT_TRUE(portal->callsOf("BindShortcuts").size() == 1u)
            << "no binding without a session";
    }
    // With the fake gone, nothing answers under the portal's name.
    portal.reset();
    PortalGlobalShortcuts shortcuts(connection("plim"));
    EXPECT_EQ(bind(shortcuts), PortalGlobalShortcuts::Outcome::unavailable);
}

// ---- key combinations in the settings file

TEST(KeyCombinations, ParseWhatUsersWriteAndTellWhatTheyCannot) {
    struct Row {
        const char* text;
        std::optional<std::string> canonical;
        std::optional<std::string> portal;
    };
    // Meta, Win and Logo all mean Super and collapse into one, Control means Ctrl, and modifiers
    // are reordered, so Alt+Meta+Shift gives Super+Alt+Shift. A single letter is upper case in
    // text and lower case as a portal trigger, named keys such as space, plus, F9 and Pause stay
    // as written, and spaces around parts are dropped. Empty text, only modifiers, a trailing
    // plus, an unknown modifier or an empty part all fail.
    const Row rows[] = {
        {"Super+Alt+D", "Super+Alt+D", "LOGO+ALT+d"},
        {" ctrl + alt + space ", "Ctrl+Alt+space", "CTRL+ALT+space"},
        {"Alt+Meta+Shift+d", "Super+Alt+Shift+D", "LOGO+ALT+SHIFT+d"},
        {"Control+F9", "Ctrl+F9", "CTRL+F9"},
        {"Win+Logo+Pause", "Super+Pause", "LOGO+Pause"},
        {"Ctrl+plus", "Ctrl+plus", "CTRL+plus"},
        {"Pause", "Pause", "Pause"},
        {"", std::nullopt, std::nullopt},
        {"Super+Alt", std::nullopt, std::nullopt},
        {"Super+Alt+", std::nullopt, std::nullopt},
        {"Hyper+D", std::nullopt, std::nullopt},
        {"Ctrl+ +D", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        const auto parsed = KeyCombination::parse(row.text);
        // ASSERT stops the row before the dereferences below if parsing succeeded where it should
        // not, or the reverse.
        ASSERT_EQ(parsed.has_value(), row.canonical.has_value()) << row.text;
        if (!parsed) continue;
        EXPECT_EQ(parsed->text(), *row.canonical) << row.text;
        EXPECT_EQ(parsed->portalTrigger(), *row.portal) << row.text;
    }
}

TEST(KeyCombinations, TheSettingsChooseBothShortcutsOrTurnThemOff) {
    using S = std::optional<std::string>;
    auto texts = [](const ShortcutChoice& c) {
        // An unset shortcut reads as "off".
        return std::make_tuple(c.toggle ? c.toggle->text() : "off",
                               c.cancel ? c.cancel->text() : "off", c.unreadable);
    };
    // Unset settings give Super+Alt+D for the toggle and the same keys plus Shift for cancel.
    EXPECT_EQ(texts(ShortcutChoice::from(S(), S())),
              std::make_tuple("Super+Alt+D", "Super+Alt+Shift+D", ""));
    // Cancel is derived from a set toggle by adding Shift.
    EXPECT_EQ(texts(ShortcutChoice::from(S("Ctrl+Alt+F9"), S())),
              std::make_tuple("Ctrl+Alt+F9", "Ctrl+Alt+Shift+F9", ""));
    EXPECT_EQ(texts(ShortcutChoice::from(S("none"), S())), std::make_tuple("off", "off", ""));
    // "none" matches in any case, and an explicit cancel still applies while the toggle is off.
    EXPECT_EQ(texts(ShortcutChoice::from(S("NONE"), S("Ctrl+Alt+Escape"))),
              std::make_tuple("off", "Ctrl+Alt+Escape", ""));
    EXPECT_EQ(texts(ShortcutChoice::from(S("Super+Alt+D"), S("none"))),
              std::make_tuple("Super+Alt+D", "off", ""));
    EXPECT_EQ(texts(ShortcutChoice::from(S("Shift+F9"), S())),
              std::make_tuple("Shift+F9", "off", ""))
        << "Shift cannot be added twice";
    // Unreadable texts turn both shortcuts off and are listed quoted and comma-separated.
    EXPECT_EQ(texts(ShortcutChoice::from(S("Hyper+D"), S("Super+"))),
              std::make_tuple("off", "off", "\"Hyper+D\", \"Super+\""));

    // Push-to-talk: off unless set, and independent of the toggle.
    EXPECT_FALSE(ShortcutChoice::from(S(), S()).pushToTalk);
    // A third setting of "none" leaves push-to-talk off.
    EXPECT_FALSE(ShortcutChoice::from(S(), S(), S("none")).pushToTalk);
    const auto held = ShortcutChoice::from(S("none"), S(), S("ctrl+alt+space"));
    ASSERT_TRUE(held.pushToTalk);
    EXPECT_EQ(held.pushToTalk->text(), "Ctrl+Alt+space");
    // The toggle stays off while push-to-talk is on.
    EXPECT_FALSE(held.toggle);
    // An unreadable push-to-talk text is reported in the same quoted form.
    EXPECT_EQ(ShortcutChoice::from(S(), S(), S("Ctrl+")).unreadable, "\"Ctrl+\"");
}

}  // namespace
}  // namespace plim::linux_desktop

#include "ControlBusTest.moc"
