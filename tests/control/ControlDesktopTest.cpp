/*
 * Runs the real Plim program inside the session's desktop and drives it the way a user or another
 * program would. The FromTheKeyboard fixture gives each test a scratch directory for temporary
 * files, settings and state. It can run `plim <arguments>` to the end, or launch a long-lived
 * instance and wait until its icon docks and `plim status` reports idle. Tests write settings
 * before launching, then send commands, press shortcuts with xdotool and speak into the session's
 * audio. They then check the program's tooltip lines, the status stream, the speech endpoint's
 * requests, the recording files and, through SpeakerListener, what the speaker played.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDirIterator>
#include <QSettings>

#include "platform/linux/tray/DictationSounds.hpp"
#include "support/Await.hpp"
#include "support/ProgramUnderTest.hpp"
#include "support/QtTestSupport.hpp"
#include "support/SecondMicrophone.hpp"
#include "support/SpeechEndpoint.hpp"

#include <X11/Xlib.h>

// The real program in the session's desktop, driven the way other programs and the keyboard
// drive it: the `plim` command, a second launch, and the X11 shortcut pressed with xdotool.

namespace plim::test {
namespace {

using namespace std::chrono_literals;

// Result of one `plim` run; status stays -1 when the run timed out or crashed, so a test expecting
// 0 or 1 fails either way.
struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

// Uses scratch, display, probe and trayPid from InTheSessionTrayWithScratch; every program a test
// starts gets the same environment, so the instance and the commands read one settings file.
class FromTheKeyboard : public InTheSessionTrayWithScratch {
protected:
    // Creating config/plim up front lets saveSettings and QSettings write plim.ini before Plim has
    // ever run.
    void SetUp() override {
        InTheSessionTrayWithScratch::SetUp();
        // A skipped or already failed base setup leaves nothing to prepare.
        if (IsSkipped() || HasFatalFailure()) return;
        QDir(scratch.path()).mkpath("config/plim");
    }

    QProcessEnvironment environment() const {
        auto env = environmentFor(display);
        // recordings() searches this directory, so TMPDIR is where the program's plim-*.m4a files
        // are looked for.
        env.insert("TMPDIR", scratch.path() + "/tmp");
        env.insert("XDG_CONFIG_HOME", scratch.path() + "/config");
        // Recordings kept by one test are never another's.
        env.insert("XDG_STATE_HOME", scratch.path() + "/state");
        return env;
    }
    // The same path environment() builds from XDG_CONFIG_HOME, so tests and the program agree on
    // plim.ini.
    std::filesystem::path settingsFile() const {
        return (scratch.path() + "/config/plim/plim.ini").toStdString();
    }

    // `plim <arguments>` run to its end.
    Outcome plim(const QStringList& arguments) const {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(PLIM_BINARY, arguments);
        Outcome outcome;
        // After 15 s without an end, the outcome keeps status -1 and empty output; the QProcess
        // destructor then kills the process.
        if (!process.waitForFinished(15000)) return outcome;
        // A crash is reported as -1, the same as a timeout, rather than as its exit code.
        outcome.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        outcome.out = QString::fromUtf8(process.readAllStandardOutput());
        outcome.err = QString::fromUtf8(process.readAllStandardError());
        return outcome;
    }

    // Trimmed so the reply compares directly to bare names such as "idle"; a run that timed out
    // yields an empty string.
    QString phase() const { return plim({"status"}).out.trimmed(); }

    // Plim, started and at rest: its icon docked, the interface answering.
    std::unique_ptr<Child> launch() {
        // EXPECT rather than ASSERT, so the child is returned even if it never docked and the test
        // can still shut it down.
        auto child = std::make_unique<Child>(PLIM_BINARY, QStringList{}, environment());
        EXPECT_TRUE(dockedIcon(*child)) << "the icon never docked";
        // Polls `plim status` for up to 15 s; "idle" means the control interface answers and no
        // dictation is under way.
        EXPECT_TRUE(waitUntil([&] { return phase() == "idle"; }, 15s)) << "never answered";
        return child;
    }

    QStringList recordings() const {
        QStringList found;
        // Only files matching plim-*.m4a directly in the scratch tmp directory count as
        // recordings.
        QDirIterator it(scratch.path() + "/tmp", {"plim-*.m4a"}, QDir::Files);
        while (it.hasNext()) found << it.next();
        return found;
    }

    // The dictation stopped after line `from` of `program` ends in Done, and the GTK field
    // (holding "text text") then has the spoken words after its text.
    static void expectDictatedIntoTheField(Child& program, std::size_t from, Child& gtk) {
        // Matches the first line after `from` that starts with this prefix, so both "Done" and any
        // other tooltip beginning with D stop the wait; the exact check below then tells them
        // apart.
        const auto outcome = program.awaitLine("tooltip\tPlim: D", from, 30s);
        // On a timeout, the last line the program wrote shows where it stopped.
        ASSERT_TRUE(outcome) << "last line: " << program.lines().back().toStdString();
        EXPECT_EQ(*outcome, "tooltip\tPlim: Done");
        // Counting lines before writing restricts the search to the helper's reply to this
        // request.
        const std::size_t asked = gtk.lines().size();
        // The request goes to the GTK helper's stdin; its reply is the line that starts with the
        // field's original text.
        gtk.process().write("text text\n");
        const auto field = gtk.awaitLine("text text", asked);
        ASSERT_TRUE(field);
        // The spoken words are appended after the original text, separated by one space.
        EXPECT_EQ(*field, "text text good morning everyone");
    }

    bool settingsWindowOf(const Child& program) {
        // Looks only at windows shown by the program's own pid, identified with the tray's pid,
        // and matches the exact title.
        for (const auto& w : probe->shownWindowsOf(program.pid(), trayPid)) {
            if (w.name == "Plim Settings") return true;
        }
        return false;
    }
};

TEST_F(FromTheKeyboard, ASecondLaunchOpensTheFirstOnesSettingsAndExits) {
    // Several times: the one sentence and nothing else, however the threads of the command's
    // D-Bus connection happen to start.
    for (int run = 0; run < 12; ++run) {
        // With no instance in the session, `plim status` exits with 1 and prints exactly this
        // sentence to stderr.
        const Outcome none = plim({"status"});
        EXPECT_EQ(none.status, 1);
        EXPECT_EQ(none.err.toStdString(), "Plim is not running in this session.\n")
            << "run " << run;
    }

    // With a token stored, as the first start without one opens the window by itself.
    saveSettings("https://api.example.test/v1", "gpt-transcribe", true, "stored", settingsFile(),
                 settingsFile().parent_path() / "autostart.desktop");
    // Settings and token are saved before launch, so the first instance starts without opening its
    // window.
    auto first = launch();
    // A second of idle time would let a window that opens on its own appear, which gives the
    // ASSERT_FALSE below its meaning.
    runFor(1s);
    ASSERT_FALSE(settingsWindowOf(*first));
    // A second launch with no arguments reports on stdout, exits 0 and asks the first instance to
    // show its settings.
    const Outcome second = plim({});
    EXPECT_EQ(second.status, 0) << second.err.toStdString();
    EXPECT_EQ(second.out, "Plim is already running; its settings window is open.\n");
    EXPECT_TRUE(waitUntil([&] { return settingsWindowOf(*first); }))
        << "the first Plim's settings window did not appear";
    // The first instance keeps running after serving the second launch.
    EXPECT_TRUE(first->running());

    const Outcome quit = plim({"quit"});
    EXPECT_EQ(quit.status, 0) << quit.err.toStdString();
    ASSERT_TRUE(first->process().waitForFinished(10000));
    EXPECT_EQ(first->process().exitCode(), 0);
    // Once the instance has quit, commands again find nothing and exit with 1.
    EXPECT_EQ(plim({"toggle"}).status, 1);
    // Removes the token that saveSettings stored from the session keychain, so other tests do not
    // start with it.
    linux_desktop::LibsecretStore secrets;
    WaitedSecrets keychain{secrets, glibTurn()};
    EXPECT_TRUE(keychain.removeToken(SettingsStore::tokenAccount).ok());
}

TEST_F(FromTheKeyboard, TheCommandsInEachPhase) {
    // The endpoint's configure() writes its address and the model into plim.ini before launch.
    SpeechEndpoint endpoint(scratch.path());
    ASSERT_TRUE(endpoint.ready()) << "the speech server did not start";
    endpoint.configure(settingsFile(), "control-model");
    // The focused GTK field stays alive for the whole test, so transcripts have somewhere to go.
    auto gtk = focusedGtkField(display);
    auto program = launch();

    // Each step: a command, and the phase it leaves. Steps that do not apply change nothing.
    struct Step {
        const char* command;
        const char* phase;
    };
    // Plim tells the phase only after it has handled what came before, and writes a change of
    // look as it makes it: once it answered, every such line is in the pipe.
    auto settled = [&] {
        const QString now = phase();
        program->process().waitForReadyRead(0);
        return now;
    };
    auto perform = [&](const Step& step) {
        const QString before = settled();
        const std::size_t from = program->lines().size();
        // Every command exits 0 in every phase, even when it does not apply.
        const Outcome outcome = plim({step.command});
        EXPECT_EQ(outcome.status, 0) << step.command << ": " << outcome.err.toStdString();
        EXPECT_TRUE(waitUntil([&] { return phase() == step.phase; }))
            << step.command << " left " << phase().toStdString() << ", not " << step.phase;
        // Start and toggle change the look as they begin a dictation, so the no-change check is
        // skipped for them.
        if (std::string_view(step.command) == "toggle" ||
            std::string_view(step.command) == "start") {
            return;
        }
        // Only a step that left the phase where it was must write no tooltip; cancel is exempt
        // from this check.
        if (settled() == step.phase && before == step.phase &&
            std::string_view(step.command) != "cancel") {
            EXPECT_TRUE(toolTips(*program, from).empty()) << step.command << " changed the look";
        }
    };
    // At idle, stop and cancel are no-ops; the first start reaches recording, and the second start
    // changes nothing.
    for (const Step step : {Step{"stop", "idle"}, Step{"cancel", "idle"},
                            Step{"start", "recording"}, Step{"start", "recording"}}) {
        perform(step);
    }
    // A single recording file shows that the repeated start did not begin a second recording.
    ASSERT_EQ(recordings().size(), 1);

    // A cancel while recording: idle with no error, no file, and nothing sent.
    const std::size_t cancelled = program->lines().size();
    perform({"cancel", "idle"});
    // Searched only after the cancel, so the Ready line found is the cancel's own.
    ASSERT_TRUE(program->awaitLine("tooltip\tPlim: Ready", cancelled));
    // Only the tooltips of an ordinary start and its end may appear; any error tooltip fails here.
    for (const QString& tip : toolTips(*program, cancelled)) {
        EXPECT_TRUE(tip == "Plim: Ready" || tip == "Plim: Preparing" || tip == "Plim: Recording")
            << tip.toStdString();
    }
    EXPECT_TRUE(recordings().isEmpty());
    EXPECT_TRUE(endpoint.requests().isEmpty()) << "a cancelled recording is never uploaded";

    // Toggle and stop record and send (words: a recording in which nobody spoke is not sent);
    // a toggle while the result shows is refused.
    perform({"toggle", "recording"});
    speak(display, scratch.path(), "good morning everyone");
    const std::size_t stopped = program->lines().size();
    perform({"stop", "transcribing"});
    const auto result = program->awaitLine("tooltip\tPlim: ", stopped + 1, 30s);
    // The transcription may end in done or error; the test needs only that it ended.
    ASSERT_TRUE(waitUntil(
        [&] {
            const QString now = phase();
            return now == "done" || now == "error";
        },
        30s));
    const QString shown = phase();
    // Toggle, start and cancel while the result shows all exit 0 but are refused.
    EXPECT_EQ(plim({"toggle"}).status, 0);
    EXPECT_EQ(plim({"start"}).status, 0);
    EXPECT_EQ(plim({"cancel"}).status, 0);
    // Idle is allowed too, because the result's pause may end between these commands.
    EXPECT_TRUE(phase() == shown || phase() == "idle") << "nothing but the pause ends the result";
    // Only the single stopped recording was uploaded.
    EXPECT_EQ(endpoint.requests().size(), 1);
    // The result's pause ends on its own within 5 s.
    EXPECT_TRUE(waitUntil([&] { return phase() == "idle"; }, 5s));

    // The settings command shows the same window a second launch does, without quitting.
    EXPECT_EQ(plim({"settings"}).status, 0);
    EXPECT_TRUE(waitUntil([&] { return settingsWindowOf(*program); }));
    EXPECT_EQ(plim({"quit"}).status, 0);
    EXPECT_TRUE(program->process().waitForFinished(10000));
}

TEST_F(FromTheKeyboard, TheShortcutDictatesIntoAGtkFieldAndWithShiftCancels) {
    SpeechEndpoint endpoint(scratch.path());
    ASSERT_TRUE(endpoint.ready()) << "the speech server did not start";
    endpoint.configure(settingsFile(), "shortcut-model");
    auto gtk = focusedGtkField(display);
    auto program = launch();
    // Launching wrote the default shortcut into plim.ini, so it can be read there after launch.
    EXPECT_EQ(QSettings(QString::fromStdString(settingsFile().string()), QSettings::IniFormat)
                  .value("shortcut")
                  .toString(),
              "Super+Alt+D")
        << "the default is written where the user can change it";

    // With Shift, the shortcut cancels.
    ASSERT_EQ(run(display, "xdotool", {"key", "super+alt+d"}), 0);
    ASSERT_TRUE(program->awaitLine("tooltip\tPlim: Recording", 0, 10s));
    std::size_t from = program->lines().size();
    // The same combination with Shift cancels the recording that was just started.
    ASSERT_EQ(run(display, "xdotool", {"key", "super+alt+shift+d"}), 0);
    ASSERT_TRUE(program->awaitLine("tooltip\tPlim: Ready", from, 10s));
    EXPECT_TRUE(recordings().isEmpty());

    from = program->lines().size();
    ASSERT_EQ(run(display, "xdotool", {"key", "super+alt+d"}), 0);
    ASSERT_TRUE(program->awaitLine("tooltip\tPlim: Recording", from, 10s));
    // Waiting for the sound server to show the program's capture stream makes sure the speech is
    // recorded from its start.
    ASSERT_TRUE(waitUntil([&] { return listening(program->pid()); }))
        << "the sound server shows no running recording stream of the program";
    speak(display, scratch.path(), "good morning everyone");
    from = program->lines().size();
    // The plain shortcut pressed again stops the recording and sends it.
    ASSERT_EQ(run(display, "xdotool", {"key", "super+alt+d"}), 0);
    expectDictatedIntoTheField(*program, from, *gtk);
    EXPECT_EQ(endpoint.requests().size(), 1);
}

TEST_F(FromTheKeyboard, TheStatusStreamFollowsADictationAndAFailureUntilPlimEnds) {
    // Held through a pointer so it can be destroyed midway, which makes the second upload fail.
    auto endpoint = std::make_unique<SpeechEndpoint>(scratch.path());
    ASSERT_TRUE(endpoint->ready()) << "the speech server did not start";
    endpoint->configure(settingsFile(), "status-model");
    auto gtk = focusedGtkField(display);
    auto program = launch();
    // A second client following the status; it stays open until Plim ends.
    Child stream(PLIM_BINARY, {"status", "--follow"}, environment());
    // Each stream line is a JSON object, so the first line opens with "{".
    ASSERT_TRUE(stream.awaitLine("{", 0, 10s)) << "no first line";

    // Builds one expected stream line; "kept" is true only after a failure that kept the
    // recording.
    auto line = [](const char* phase, const QString& toolTip, bool kept) {
        return QString(R"({"phase": "%1", "tooltip": "%2", "kept": %3})")
            .arg(phase, toolTip, kept ? "true" : "false");
    };
    // An ASSERT inside this lambda returns only from the lambda, not from the test.
    auto dictate = [&](const char* phrase) {
        ASSERT_EQ(plim({"start"}).status, 0);
        ASSERT_TRUE(waitUntil([&] { return listening(program->pid()); }))
            << "the sound server shows no running recording stream of the program";
        speak(display, scratch.path(), phrase);
        ASSERT_EQ(plim({"stop"}).status, 0);
    };

    dictate("good morning everyone");
    ASSERT_TRUE(stream.awaitLine(line("idle", "Plim: Ready", false), 1, 30s))
        << "last line: " << stream.lines().back().toStdString();
    // The stream reports each phase once and in order, starting with the state at connect time.
    EXPECT_EQ(stream.lines(), (std::vector<QString>{
                                  line("idle", "Plim: Ready", false),
                                  line("preparing", "Plim: Preparing", false),
                                  line("recording", "Plim: Recording", false),
                                  line("transcribing", "Plim: Transcribing", false),
                                  line("done", "Plim: Done", false),
                                  line("idle", "Plim: Ready", false),
                              }));

    // The endpoint gone: the upload fails for a reason that may pass, and the recording is kept.
    endpoint.reset();
    // Line count before the failing dictation, so the error search ignores earlier lines.
    const std::size_t failed = stream.lines().size();
    dictate("good morning everyone");
    const auto error = stream.awaitLine(R"({"phase": "error")", failed, 30s);
    ASSERT_TRUE(error) << "last line: " << stream.lines().back().toStdString();
    const auto shown = toolTips(*program);
    ASSERT_FALSE(shown.empty());
    // The error line's tooltip equals the tray's last tooltip, and kept is true.
    EXPECT_EQ(*error, line("error", shown.back(), true)) << "the tray's tooltip, and kept";
    EXPECT_TRUE(shown.back().endsWith("recording kept")) << shown.back().toStdString();

    EXPECT_EQ(plim({"quit"}).status, 0);
    // The stream ends by itself once Plim has quit, with exit code 0.
    ASSERT_TRUE(stream.process().waitForFinished(10000)) << "the stream outlived Plim";
    EXPECT_EQ(stream.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(stream.process().exitCode(), 0);

    // With nothing running, --follow fails the same way plain status does and writes nothing to
    // stdout.
    const Outcome none = plim({"status", "--follow"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err.toStdString(), "Plim is not running in this session.\n");
    EXPECT_TRUE(none.out.isEmpty());
}

TEST_F(FromTheKeyboard, PushToTalkDictatesWhileHeldAndATapSendsNothing) {
    SpeechEndpoint endpoint(scratch.path());
    ASSERT_TRUE(endpoint.ready()) << "the speech server did not start";
    endpoint.configure(settingsFile(), "push-to-talk-model");
    {
        QSettings settings(QString::fromStdString(settingsFile().string()), QSettings::IniFormat);
        settings.setValue("pushToTalk", "Ctrl+Alt+space");
    }
    auto gtk = focusedGtkField(display);
    auto program = launch();

    // A tap: no dictation, no upload, no error.
    ASSERT_EQ(run(display, "xdotool", {"key", "ctrl+alt+space"}), 0);
    // Preparing shows that the press itself did begin a dictation.
    ASSERT_TRUE(program->awaitLine("tooltip\tPlim: Preparing", 0, 10s))
        << "the press started nothing";
    ASSERT_TRUE(waitUntil([&] { return phase() == "idle"; }, 10s));
    // Over all output since launch: only the tooltips of a start that ended early, and no error.
    for (const QString& tip : toolTips(*program)) {
        EXPECT_TRUE(tip == "Plim: Ready" || tip == "Plim: Preparing" || tip == "Plim: Recording")
            << tip.toStdString();
    }
    EXPECT_TRUE(recordings().isEmpty());

    // Held: recording while the keys are down, transcribed into the field once they go up;
    // the keys' auto-repeat meanwhile changes nothing.
    std::size_t from = program->lines().size();
    // Keeps the combination down; only the keyup call below releases it.
    ASSERT_EQ(run(display, "xdotool", {"keydown", "ctrl+alt+space"}), 0);
    ASSERT_TRUE(program->awaitLine("tooltip\tPlim: Recording", from, 10s));
    ASSERT_TRUE(waitUntil([&] { return listening(program->pid()); }))
        << "the sound server shows no running recording stream of the program";
    // A further keydown of space while held mimics auto-repeat, which must not restart or end the
    // recording.
    ASSERT_EQ(run(display, "xdotool", {"keydown", "space"}), 0);
    speak(display, scratch.path(), "good morning everyone");
    EXPECT_EQ(phase(), "recording");
    from = program->lines().size();
    // Releases the keys in the reverse order of pressing; the release ends the hold and sends the
    // recording.
    ASSERT_EQ(run(display, "xdotool", {"keyup", "space", "keyup", "alt", "keyup", "ctrl"}), 0);
    expectDictatedIntoTheField(*program, from, *gtk);
    EXPECT_EQ(endpoint.requests().size(), 1);
}

TEST_F(FromTheKeyboard, ADictationRecordsFromTheChosenMicrophoneAndAnAbsentOneIsNamed) {
    // Held through a pointer so the device can be unplugged in the middle of the test.
    auto second = std::make_unique<SecondMicrophone>();
    SpeechEndpoint endpoint(scratch.path());
    ASSERT_TRUE(endpoint.ready()) << "the speech server did not start";
    endpoint.configure(settingsFile(), "microphone-model");
    {
        QSettings settings(QString::fromStdString(settingsFile().string()), QSettings::IniFormat);
        // The id chooses the device, and the name is what the error message shows if the device is
        // missing.
        settings.setValue("microphone", "plimmic2");
        settings.setValue("microphoneName", "Second Microphone");
    }
    auto gtk = focusedGtkField(display);
    auto program = launch();

    // Spoken where only the chosen microphone hears it.
    ASSERT_EQ(plim({"start"}).status, 0);
    ASSERT_TRUE(program->awaitLine("tooltip\tPlim: Recording", 0, 10s));
    ASSERT_TRUE(waitUntil([&] { return listening(program->pid()); }));
    // Played on the second speaker, which only the chosen microphone hears, so a transcript proves
    // the right device was used.
    speak(display, scratch.path(), "good morning everyone", "plimspk2");
    std::size_t from = program->lines().size();
    ASSERT_EQ(plim({"stop"}).status, 0);
    expectDictatedIntoTheField(*program, from, *gtk);

    // Unplugged: the dictation ends with a sentence naming it, and nothing is recorded.
    second.reset();
    // Waits for the first dictation's result pause to end, so the next start applies.
    ASSERT_TRUE(waitUntil([&] { return phase() == "idle"; }, 10s));
    from = program->lines().size();
    ASSERT_EQ(plim({"start"}).status, 0);
    const auto error = program->awaitLine("tooltip\tPlim: Plim could not", from, 10s);
    ASSERT_TRUE(error) << "last line: " << program->lines().back().toStdString();
    // The error names the device by its stored name, not by its id.
    EXPECT_EQ(*error,
              "tooltip\tPlim: Plim could not start the microphone: \"Second Microphone\" is not "
              "connected; connect it or choose another microphone in Plim's settings.");
    EXPECT_TRUE(recordings().isEmpty());
    // Still one request: the first dictation's; the failed start uploaded nothing.
    EXPECT_EQ(endpoint.requests().size(), 1);
}

// What plays on the session's speaker while it lives, as its loudest sample (0 to 1).
class SpeakerListener {
public:
    // Records the monitor of the vspk sink as raw 16-bit little-endian mono at 8000 Hz, with 20 ms
    // latency so recent sound reaches the pipe quickly.
    SpeakerListener() {
        parec_.start("parec", {"-d", "vspk.monitor", "--raw", "--format=s16le", "--channels=1",
                               "--rate=8000", "--latency-msec=20"});
        parec_.waitForStarted(5000);
    }
    // The destructor stops parec, so a listener never outlives its scope.
    ~SpeakerListener() { stop(); }
    void stop() {
        // Calling stop twice, or after parec failed to start, does nothing.
        if (parec_.state() == QProcess::NotRunning) return;
        parec_.terminate();
        parec_.waitForFinished(3000);
    }
    double loudest() {
        // New output is appended to samples_, so each call measures everything heard since
        // construction, not only what arrived since the last call.
        const QByteArray bytes = samples_ += parec_.readAllStandardOutput();
        int peak = 0;
        // Steps through 16-bit samples; an odd last byte waits for a later call.
        for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
            // Little-endian: bytes 0x00 0x80 give -32768, whose absolute value returns 1.0; bytes
            // 0xFF 0x7F give 32767, about 0.99997.
            const auto sample = static_cast<qint16>(static_cast<quint8>(bytes[i]) |
                                                    (static_cast<quint8>(bytes[i + 1]) << 8));
            peak = std::max(peak, std::abs(int(sample)));
        }
        return peak / 32768.0;
    }

private:
    QProcess parec_;
    QByteArray samples_;
};

// Checks which transitions play a sound: the stop sound only when a recording ends in
// transcribing, the error sound on entering error, and nothing on the other listed changes.
TEST(DictationSoundsAt, EachTurnAfterTheRecordingEndedAndNoneInsideIt) {
    using P = DictationPhase;
    using S = linux_desktop::DictationSounds::Sound;
    struct Row {
        P before, after;
        std::optional<S> sound;
    };
    for (const Row& row :
         {Row{P::idle, P::preparing, {}}, Row{P::preparing, P::recording, {}},
          Row{P::recording, P::transcribing, S::stop}, Row{P::recording, P::idle, {}},
          Row{P::recording, P::error, S::error}, Row{P::preparing, P::error, S::error},
          Row{P::transcribing, P::error, S::error}, Row{P::transcribing, P::done, {}},
          Row{P::error, P::idle, {}}}) {
        // The pair of phase names in the message tells which row failed.
        EXPECT_EQ(linux_desktop::DictationSounds::forChange(row.before, row.after), row.sound)
            << controlName(row.before) << " to " << controlName(row.after);
    }
}

TEST_F(FromTheKeyboard, TheThemesSoundsPlayAfterTheRecordingWhenTurnedOn) {
    auto endpoint = std::make_unique<SpeechEndpoint>(scratch.path());
    ASSERT_TRUE(endpoint->ready()) << "the speech server did not start";
    endpoint->configure(settingsFile(), "sounds-model");
    // Each call opens and closes its own QSettings, so the value is on disk before the next
    // launch.
    auto setSounds = [&](bool on) {
        QSettings settings(QString::fromStdString(settingsFile().string()), QSettings::IniFormat);
        settings.setValue("sounds", on);
    };
    setSounds(true);
    auto gtk = focusedGtkField(display);
    auto program = launch();

    // What the speaker plays from the stop on: Plim's sound, after the recording has ended.
    auto dictateAndListen = [&](const char* outcome) {
        const std::size_t from = program->lines().size();
        EXPECT_EQ(plim({"start"}).status, 0);
        EXPECT_TRUE(program->awaitLine("tooltip\tPlim: Recording", from, 10s));
        EXPECT_TRUE(waitUntil([&] { return listening(program->pid()); }));
        speak(display, scratch.path(), "good morning everyone");
        // Created only after the speech, so the test's own words are not measured.
        SpeakerListener speaker;
        // Before the stop nothing plays, so the listener starts at near silence.
        EXPECT_LT(speaker.loudest(), 0.01);
        EXPECT_EQ(plim({"stop"}).status, 0);
        // The outcome is a prefix of the tooltip: "Done", or "The" for the failed upload's
        // message.
        EXPECT_TRUE(program->awaitLine(QString("tooltip\tPlim: ") + outcome, from, 30s)) << outcome;
        // Gives the sound time to play and reach the pipe.
        runFor(1500ms);
        const double loudest = speaker.loudest();
        // Lets the result's pause end before the next dictation begins.
        EXPECT_TRUE(waitUntil([&] { return phase() == "idle" || phase() == "error"; }, 10s));
        return loudest;
    };
    EXPECT_GT(dictateAndListen("Done"), 0.05) << "no sound at the stop";
    ASSERT_TRUE(waitUntil([&] { return phase() == "idle"; }, 10s));

    // The endpoint gone: the stop's sound, and the error's.
    endpoint.reset();
    EXPECT_GT(dictateAndListen("The"), 0.05) << "no sound at the error";
    // Quitting lets the next launch read sounds=false from plim.ini.
    EXPECT_EQ(plim({"quit"}).status, 0);
    ASSERT_TRUE(program->process().waitForFinished(10000));

    // Turned off: silence.
    setSounds(false);
    endpoint = std::make_unique<SpeechEndpoint>(scratch.path());
    endpoint->configure(settingsFile(), "sounds-model");
    // Replaces the finished instance with a new one that reads the changed setting.
    program = launch();
    EXPECT_LT(dictateAndListen("Done"), 0.01) << "a sound while sounds are off";
}

TEST_F(FromTheKeyboard, ATakenShortcutIsToldOnce) {
    // Another program holds the combination first.
    Display* other = XOpenDisplay(display.toUtf8().constData());
    ASSERT_NE(other, nullptr);
    const KeyCode d = XKeysymToKeycode(other, XStringToKeysym("d"));
    // Mod4 plus Mod1 is Super+Alt; grabbing D on the root window makes Plim's own grab of its
    // default shortcut fail.
    XGrabKey(other, d, Mod4Mask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    // The grab must be in place on the server before Plim launches and tries its own.
    XSync(other, False);

    // Stands in for the desktop's notification service on the session bus and answers each Notify
    // with an id.
    FakeService notifications(QDBusConnection::sessionBus(), "org.freedesktop.Notifications",
                              "/org/freedesktop/Notifications",
                              [](const QDBusMessage& call, const QDBusConnection& peer) {
                                  if (call.member() == "Notify")
                                      peer.send(call.createReply(QVariant(uint(7))));
                              });
    auto program = launch();
    auto told = [&] {
        std::vector<QString> summaries;
        for (const auto& call : notifications.callsOf("Notify")) {
            // Argument 3 of Notify is the summary; argument 4, read below, is the body.
            summaries.push_back(call.arguments().at(3).toString());
        }
        return summaries;
    };
    ASSERT_TRUE(waitUntil([&] { return !told().empty(); }));
    // Plim answering after the first notice has sent whatever the failed grab told; a call of
    // ours answered after that has it delivered here.
    EXPECT_EQ(phase(), "idle");
    // A blocking round trip on the test's bus connection, after which the Notify calls sent before
    // it are queued here; processEvents then delivers them.
    QDBusConnection::sessionBus().interface()->serviceOwner("org.freedesktop.Notifications");
    QCoreApplication::processEvents();
    // Exactly one notice: the failed grab is reported once.
    EXPECT_EQ(told(), std::vector<QString>{"Plim's shortcut Super+Alt+D is taken"});
    const QString body = notifications.callsOf("Notify").front().arguments().at(4).toString();
    // The body names the settings file where the shortcut can be changed, and the command that
    // works without it.
    EXPECT_TRUE(body.contains(QString::fromStdString(settingsFile().string())))
        << body.toStdString();
    EXPECT_TRUE(body.contains("plim toggle"));
    // Closing the connection releases the grab.
    XCloseDisplay(other);
}

}  // namespace
}  // namespace plim::test
