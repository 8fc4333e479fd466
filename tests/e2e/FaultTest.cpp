// The real program when the world misbehaves: the endpoint resets, floods or stalls, the reply
// is not text, the temporary folder is gone or full, the microphone or the whole sound server
// disappears mid-recording (what was heard until then is transcribed), the keyring is locked,
// the X server goes away. Each dictation ends in its sentence, leaves no recording behind, and the
// same process goes on to a working dictation (but for the X server, whose end is Plim's).
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QUuid>
#include <functional>

#include "platform/linux/control/ControlClient.hpp"
#include "support/FullFolder.hpp"
#include "support/ProgramUnderTest.hpp"
#include "support/QtTestSupport.hpp"
#include "support/Skip.hpp"
#include "support/SpeechEndpoint.hpp"

namespace plim::test {
namespace {

const std::string microphoneStopped = "Plim: The recording stopped early: the ";

class Faults : public InTheSessionTrayWithScratch {
protected:
    void configure(const std::string& baseURL) const {
        // The transcript is copied: no field has to hold focus for these runs.
        saveSettings(baseURL, "fault-model", false, token);
    }

    QStringList recordings() const {
        QStringList found;
        QDirIterator it(scratch.path() + "/tmp", {"plim-*.m4a"}, QDir::Files);
        while (it.hasNext()) found << it.next();
        return found;
    }

    // The first tooltip from line `from` on that ends the dictation, with the time it took
    // from `clock`'s start.
    std::optional<QString> outcome(const Child& plim, std::size_t from,
                                   std::chrono::seconds limit) {
        std::optional<QString> found;
        waitUntil(
            [&] {
                for (const QString& tip : toolTips(plim, from)) {
                    if (tip != "Plim: Recording" && tip != "Plim: Transcribing" &&
                        tip != "Plim: Preparing" && tip != "Plim: Ready") {
                        found = tip;
                        return true;
                    }
                }
                return false;
            },
            limit);
        return found;
    }

    // One dictation: a click, then `during` while it records (a second click when empty).
    // Returns the closing tooltip and the seconds from the fault (or the stop) to it.
    std::pair<std::string, double> dictate(Child& plim, const ScreenRect& icon,
                                           const std::function<void()>& during = {},
                                           bool expectRecording = true) {
        const std::size_t start = plim.lines().size();
        click(display, icon, 1);
        if (expectRecording) {
            EXPECT_TRUE(plim.awaitLine("tooltip\tPlim: Recording", start, 10s))
                << "last line: " << plim.lines().back().toStdString();
            EXPECT_TRUE(waitUntil([&] { return listening(plim.pid()); }))
                << "the sound server shows no running recording stream of Plim";
        }
        // A word, so the recording is sent: one in which nobody spoke never reaches the endpoint.
        if (expectRecording) speak(display, scratch.path(), "please call me back");
        QElapsedTimer clock;
        clock.start();
        if (!expectRecording) {
            // Nothing to stop.
        } else if (during) {
            during();
        } else {
            click(display, icon, 1);
        }
        const auto tip = outcome(plim, start, 90s);
        const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
        EXPECT_TRUE(tip) << "no outcome; last line: " << plim.lines().back().toStdString();
        // Whatever happened, no recording is left and the program comes back to rest.
        EXPECT_TRUE(recordings().isEmpty()) << recordings().join(", ").toStdString();
        EXPECT_TRUE(plim.awaitLine("tooltip\tPlim: Ready", start, 10s));
        std::printf("fault outcome after %.2f s: %s\n", seconds,
                    tip ? tip->toStdString().c_str() : "(none)");
        return {tip.value_or("").toStdString(), seconds};
    }

    static int shell(const QString& command) {
        return QProcess::execute("/bin/sh", {"-c", command});
    }

    // Where the token must never appear in the clear: every file under `folder`.
    std::vector<std::string> filesHolding(const QString& folder) const {
        std::vector<std::string> found;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) &&
                file.readAll().contains(QByteArray::fromStdString(token)))
                found.push_back(file.fileName().toStdString());
        }
        return found;
    }

    // Plim's environment on `screen`, with the temporary folder the test watches.
    QProcessEnvironment plimEnvironment(const QString& screen) const {
        auto environment = environmentFor(screen);
        environment.insert("TMPDIR", scratch.path() + "/tmp");
        return environment;
    }

    // The fault server, answering each request in the way given, and Plim configured for it.
    std::unique_ptr<Child> startServer(const QStringList& modes) {
        auto server =
            std::make_unique<Child>("/usr/bin/python3",
                                    QStringList{PLIM_SOURCE_DIR "/tests/e2e/fault_server.py",
                                                "--log", scratch.path() + "/requests.log"} +
                                        modes,
                                    QProcessEnvironment::systemEnvironment());
        const auto portLine = server->awaitLine("PORT ", 0, 30s);
        EXPECT_TRUE(portLine) << "the fault server did not start";
        if (portLine) configure("http://127.0.0.1:" + portLine->mid(5).toStdString() + "/v1");
        return server;
    }

    const std::string token =
        "fault-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
};

TEST_F(Faults, EachFaultEndsInItsSentenceAndTheNextDictationWorks) {
    auto server = startServer({"reset", "huge", "badutf8", "redirect"});
    ASSERT_FALSE(HasFailure());

    auto gtk = focusedGtkField(display);
    ASSERT_FALSE(HasFailure());

    Child plim(PLIM_BINARY, {}, plimEnvironment(display));
    const std::optional<ScreenRect> icon = dockedIcon(plim);
    ASSERT_TRUE(icon) << "the icon never docked";

    // The endpoint resets the connection while the recording is on its way.
    auto [reset, resetTime] = dictate(plim, *icon);
    EXPECT_EQ(reset.rfind("Plim: The transcription request failed: ", 0), 0u) << reset;

    // A 300 MB reply: read up to the cap, then the decoding error; memory stays bounded.
    auto [huge, hugeTime] = dictate(plim, *icon);
    EXPECT_EQ(huge,
              "Plim: The transcription reply could not be read: it is too large. — recording kept");
    QFile status(QString("/proc/%1/status").arg(plim.pid()));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM")) std::printf("peak resident memory: %s\n", line.constData());
    }

    // Bytes in "text" that are not UTF-8.
    auto [bad, badTime] = dictate(plim, *icon);
    EXPECT_EQ(
        bad,
        "Plim: The transcription reply could not be read: it is not valid JSON. — recording kept");

    // The endpoint sends the upload on to another origin: not followed, so the token stays
    // with the origin the user chose (the log below shows no request to the other one).
    auto [redirected, redirectedTime] = dictate(plim, *icon);
    EXPECT_EQ(redirected, "Plim: The transcription endpoint returned HTTP 307.");

    // The temporary folder is gone (a permission would not stop root, who runs CI).
    const QString tmp = scratch.path() + "/tmp";
    ASSERT_TRUE(QDir().rename(tmp, tmp + ".away"));
    auto [noFolder, noFolderTime] = dictate(plim, *icon, {}, false);
    EXPECT_EQ(noFolder,
              "Plim: Plim could not start the microphone: the recording file could not be created "
              "(No such file or directory).");
    ASSERT_TRUE(QDir().rename(tmp + ".away", tmp));

    // The microphone is removed mid-recording, then comes back.
    auto [removed, removedTime] = dictate(plim, *icon, [] {
        ASSERT_EQ(shell("pactl unload-module $(pactl list short modules | "
                        "awk '/module-remap-source/ {print $1}')"),
                  0);
    });
    // What was heard until then is transcribed.
    EXPECT_EQ(removed, microphoneStopped + "microphone was removed. Transcript copied.");
    ASSERT_EQ(shell("pactl load-module module-remap-source master=vspk.monitor source_name=vmic "
                    ">/dev/null && pactl set-default-source vmic"),
              0);

    // The sound server dies mid-recording, then a new one starts.
    auto [killed, killedTime] = dictate(
        plim, *icon, [] { ASSERT_EQ(shell("kill $(cat \"$XDG_RUNTIME_DIR/pulse/pid\")"), 0); });
    EXPECT_EQ(killed, microphoneStopped + "sound server went away. Transcript copied.");
    ASSERT_EQ(shell(PLIM_SOURCE_DIR "/scripts/sound-server >/dev/null"), 0);

    // And the same process still dictates.
    auto [ok, okTime] = dictate(plim, *icon);
    EXPECT_EQ(ok, "Plim: Transcript copied.");
    EXPECT_TRUE(plim.running());

    QFile log(scratch.path() + "/requests.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray requests = log.readAll();
    std::printf("server log:\n%s\n", requests.constData());
    for (const QByteArray& line : requests.split('\n')) {
        EXPECT_FALSE(line.contains("\"host\": \"localhost"))
            << "sent to the second origin: " << line.toStdString();
    }
    EXPECT_TRUE(requests.contains("\"mode\": \"redirect\""));

    // After saves and eight dictations the token is in no file of the session's home,
    // configuration, state, runtime or temporary folders, in no output, and in neither the
    // arguments nor the environment of the program.
    for (const char* folder : {"HOME", "XDG_RUNTIME_DIR"}) {
        EXPECT_EQ(filesHolding(qEnvironmentVariable(folder)), std::vector<std::string>{}) << folder;
    }
    EXPECT_EQ(filesHolding(scratch.path()), std::vector<std::string>{});
    for (const char* part : {"cmdline", "environ"}) {
        QFile file(QString("/proc/%1/%2").arg(plim.pid()).arg(part));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains(QByteArray::fromStdString(token))) << part;
    }
    for (const QString& line : plim.lines())
        EXPECT_FALSE(line.contains(QString::fromStdString(token))) << line.toStdString();
    EXPECT_FALSE(plim.process().readAllStandardError().contains(QByteArray::fromStdString(token)));
    gtk->process().write("quit\n");
}

using FaultsAroundPlim = Faults;

TEST_F(FaultsAroundPlim, AStalledReplyAndAFullTemporaryFolderEachEndInTheirSentence) {
    auto server = startServer({"stall"});
    auto field = focusedGtkField(display);
    ASSERT_FALSE(HasFailure());
    Child plim(PLIM_BINARY, {}, plimEnvironment(display));
    const std::optional<ScreenRect> icon = dockedIcon(plim);
    ASSERT_TRUE(icon) << "the icon never docked";

    // The reply's head comes, then nothing: the exchange ends after the time without progress.
    auto [stalled, stalledTime] = dictate(plim, *icon);
    EXPECT_EQ(stalled,
              "Plim: Transcription timed out after 60 seconds. Check the endpoint and "
              "network connection. — recording kept");
    EXPECT_GE(stalledTime, 59.0);
    EXPECT_LE(stalledTime, 80.0);

    // The temporary folder takes no more data.
    {
        test::FullFolder full(std::filesystem::path(scratch.path().toStdString()) / "tmp");
        PLIM_SKIP_UNLESS(full.possible(), "root without a tmpfs of its own writes anywhere");
        full.fill();
        auto [noRoom, noRoomTime] = dictate(plim, *icon, {}, false);
        // Said as it is, so that nobody goes looking at the microphone.
        EXPECT_EQ(noRoom, std::string("Plim: Plim could not start the microphone: the recording "
                                      "file could not be ") +
                              (full.mounted() ? "written (No space left on device)."
                                              : "created (Permission denied)."))
            << full.how();
    }

    auto [ok, okTime] = dictate(plim, *icon);
    EXPECT_EQ(ok, "Plim: Transcript copied.");
    EXPECT_TRUE(plim.running());
}

// The session's keyring locked for the length of a scope, then unlocked without a prompt
// whatever happened in between, so that later tests find it as it was.
class LockedKeyring {
public:
    explicit LockedKeyring(QString password) : password_(std::move(password)) {
        locked_ = QProcess::execute("/usr/bin/python3", {script, "lock"}) == 0;
    }
    ~LockedKeyring() { QProcess::execute("/usr/bin/python3", {script, "unlock", password_}); }
    LockedKeyring(const LockedKeyring&) = delete;
    LockedKeyring& operator=(const LockedKeyring&) = delete;
    bool locked() const { return locked_; }

private:
    static inline const QString script = PLIM_SOURCE_DIR "/tests/e2e/keyring.py";
    QString password_;
    bool locked_ = false;
};

// Whether the session's login keyring is locked, as its Secret Service says.
bool loginKeyringLocked() {
    auto get = QDBusMessage::createMethodCall("org.freedesktop.secrets",
                                              "/org/freedesktop/secrets/collection/login",
                                              "org.freedesktop.DBus.Properties", "Get");
    get << QString("org.freedesktop.Secret.Collection") << QString("Locked");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::BlockWithGui);
    return reply.type() != QDBusMessage::ReplyMessage ||
           qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant().toBool();
}

// The keyring's unlock prompt on `display`, once it shows (within `limit`).
std::optional<QString> unlockPrompt(const QString& display, std::chrono::milliseconds limit) {
    std::optional<QString> window;
    waitUntil(
        [&] {
            QProcess search;
            search.setProcessEnvironment(environmentFor(display));
            search.start("xdotool", {"search", "--onlyvisible", "--name", "^Unlock"});
            search.waitForFinished(5000);
            const QString found = QString::fromUtf8(search.readAllStandardOutput()).trimmed();
            if (!found.isEmpty()) window = found.split('\n').first();
            return window.has_value();
        },
        limit);
    return window;
}

// Plim's status lines from `start` on, for a failure's message.
std::string said(const Child& plim, std::size_t start) {
    std::string text;
    for (std::size_t i = start; i < plim.lines().size(); ++i)
        text += "\n  " + plim.lines()[i].toStdString();
    return text;
}

// Types the keyring's password into its prompt on `display` and confirms it.
void typePassword(const QString& display, const std::optional<QString>& prompt,
                  const QString& password) {
    ASSERT_TRUE(prompt) << "no unlock prompt";
    // Its window may not have the keyboard yet.
    run(display, "xdotool", {"windowactivate", "--sync", *prompt});
    ASSERT_EQ(run(display, "xdotool", {"type", "--delay", "30", password}), 0);
    ASSERT_EQ(run(display, "xdotool", {"key", "Return"}), 0);
}

// Plim's interface on the session bus, as the `plim` command reaches it.
const linux_desktop::ControlClient& toPlim() {
    static const linux_desktop::ControlClient client(QDBusConnection::sessionBus());
    return client;
}

// Whether Plim took `method` on its interface; the bus's words when it did not.
::testing::AssertionResult tookCommand(const char* method) {
    const auto answer = toPlim().call(QString::fromLatin1(method));
    if (answer.kind == linux_desktop::ControlClient::Answer::Kind::done)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << method << ": " << answer.text.toStdString();
}

TEST_F(FaultsAroundPlim, AKeyringLockedBetweenTwoDictationsAsksForItsPasswordWhilePlimStaysLive) {
    const QString password = qEnvironmentVariable("PLIM_TEST_KEYRING_PASSWORD");
    PLIM_SKIP_UNLESS(!password.isEmpty(), "needs the keyring of scripts/desktop-session");
    auto server = startServer({});
    auto field = focusedGtkField(display);
    ASSERT_FALSE(HasFailure());
    Child plim(PLIM_BINARY, {}, plimEnvironment(display));
    const std::optional<ScreenRect> icon = dockedIcon(plim);
    ASSERT_TRUE(icon) << "the icon never docked";

    auto [first, firstTime] = dictate(plim, *icon);
    EXPECT_EQ(first, "Plim: Transcript copied.");

    LockedKeyring keyring(password);
    ASSERT_TRUE(keyring.locked());

    // The keyring's own prompt asks for the password; Plim waits for it without holding its
    // main loop, and nothing is recorded yet.
    std::size_t start = plim.lines().size();
    click(display, *icon, 1);
    auto prompt = unlockPrompt(display, 15s);
    ASSERT_TRUE(prompt) << "no unlock prompt; last line: " << plim.lines().back().toStdString();
    // An answer at all shows the main loop is running.
    EXPECT_EQ(toPlim().phase().text.toStdString(), "preparing");
    EXPECT_TRUE(recordings().isEmpty());

    // Dismissed: the keychain error at once, nothing left behind, back to rest.
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(run(display, "xdotool", {"key", "Escape"}), 0);
    const auto dismissed = outcome(plim, start, 15s);
    std::printf("dismissed prompt: %s after %.2f s\n",
                dismissed ? dismissed->toStdString().c_str() : "(none)",
                static_cast<double>(clock.elapsed()) / 1000.0);
    EXPECT_EQ(dismissed,
              "Plim: The keyring that holds the transcription token is locked. Unlock it with its "
              "password when the desktop asks, then try again.");
    EXPECT_TRUE(recordings().isEmpty());
    EXPECT_TRUE(plim.awaitLine("tooltip\tPlim: Ready", start, 10s));

    // The password typed: the same dictation goes on and its transcript arrives.
    start = plim.lines().size();
    click(display, *icon, 1);
    typePassword(display, unlockPrompt(display, 15s), password);
    ASSERT_TRUE(plim.awaitLine("tooltip\tPlim: Recording", start, 15s))
        << "last line: " << plim.lines().back().toStdString();
    ASSERT_TRUE(waitUntil([&] { return listening(plim.pid()); }));
    speak(display, scratch.path(), "yes");
    click(display, *icon, 1);
    EXPECT_EQ(outcome(plim, start, 30s), "Plim: Transcript copied.");
    EXPECT_TRUE(recordings().isEmpty());
    EXPECT_TRUE(plim.awaitLine("tooltip\tPlim: Ready", start, 10s));

    // Locked again, and the dictation ended (from the keyboard: the prompt holds the pointer)
    // while the prompt is open. The prompt stays the user's to answer, and its late answer
    // starts nothing; the next dictation finds the keyring open.
    LockedKeyring again(password);
    ASSERT_TRUE(again.locked());
    start = plim.lines().size();
    click(display, *icon, 1);
    prompt = unlockPrompt(display, 15s);
    ASSERT_TRUE(prompt) << "no unlock prompt the third time; Plim said: " << said(plim, start);
    EXPECT_TRUE(tookCommand("Toggle"));
    EXPECT_TRUE(plim.awaitLine("tooltip\tPlim: Ready", start, 10s));
    typePassword(display, prompt, password);
    EXPECT_TRUE(waitUntil([&] { return !unlockPrompt(display, 0ms); }, 10s));
    // The keyring open means it has sent Plim its answer; Plim answering a call after that
    // means its main loop has come round since.
    EXPECT_TRUE(waitUntil([] { return !loginKeyringLocked(); }, 10s));
    EXPECT_EQ(toPlim().phase().text, "idle");
    EXPECT_FALSE(plim.awaitLine("tooltip\tPlim: Recording", start, 0ms))
        << "the answer for an ended dictation started a recording";
    EXPECT_TRUE(recordings().isEmpty());
    auto [next, nextTime] = dictate(plim, *icon);
    EXPECT_EQ(next, "Plim: Transcript copied.");
    EXPECT_TRUE(plim.running());
}

TEST_F(FaultsAroundPlim, TheXServerGoingAwayEndsPlimAndKeepsTheRecordingOutOfTheTemporaryFolder) {
    auto server = startServer({});
    ASSERT_FALSE(HasFailure());
    Child xvfb("Xvfb", {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"},
               QProcessEnvironment::systemEnvironment());
    const auto number = xvfb.awaitLine("", 0, 10s);
    ASSERT_TRUE(number) << "Xvfb gave no display number";
    const QString screen = ":" + number->trimmed();
    Child windowManager("openbox", {}, environmentFor(screen));
    auto field = focusedGtkField(screen);
    ASSERT_FALSE(HasFailure());
    auto environment = plimEnvironment(screen);
    const QString state = scratch.path() + "/state";
    environment.insert("XDG_STATE_HOME", state);
    Child plim(PLIM_BINARY, {}, environment);
    ASSERT_TRUE(plim.awaitLine("tooltip\tPlim: Ready", 0, 15s));

    // No tray on that display: the dictation starts over the session bus.
    const std::size_t start = plim.lines().size();
    ASSERT_TRUE(tookCommand("Start"));
    ASSERT_TRUE(plim.awaitLine("tooltip\tPlim: Recording", start, 10s));
    ASSERT_TRUE(waitUntil([&] { return listening(plim.pid()); }));
    ASSERT_EQ(recordings().size(), 1);

    QElapsedTimer clock;
    clock.start();
    xvfb.stop();
    ASSERT_TRUE(waitUntil([&] { return !plim.running(); }, 10s)) << "Plim outlived its display";
    std::printf("Plim ended %.2f s after its X server, exit code %d\n",
                static_cast<double>(clock.elapsed()) / 1000.0, plim.process().exitCode());
    EXPECT_TRUE(recordings().isEmpty()) << recordings().join(", ").toStdString();
    // Ended from outside, like a log-out: what was said is kept for a retry.
    const QStringList kept = QDir(state + "/plim").entryList({"plim-*.m4a"}, QDir::Files);
    EXPECT_EQ(kept.size(), 1) << kept.join(", ").toStdString();
}

}  // namespace
}  // namespace plim::test
