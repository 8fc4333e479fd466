/*
 * Drives the built program from outside on a test display. A local Python speech server acts as
 * its transcription endpoint, a GTK entry holds keyboard focus, and TMPDIR and XDG_STATE_HOME
 * point into a scratch folder. Tests click the tray icon and speak through the sound server. They
 * then read the program's output lines, the field's text, the server's request log and the files
 * left behind. Tests call startServer, which saves the settings, before startPlim, and
 * focusGtkField before any fieldText. An ASSERT inside a helper only returns from that helper, so
 * callers check HasFatalFailure after each one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <random>

#include "support/ProgramUnderTest.hpp"
#include "support/QtDesktop.hpp"
#include "support/QtTestSupport.hpp"
#include "support/SpeechEndpoint.hpp"

namespace plim::test {
namespace {

class EndToEnd : public InTheSessionTrayWithScratch {
protected:
    // Every test that reads the request log looks for the model name written here.
    static void configure(const std::string& baseURL, const std::string& token) {
        saveSettings(baseURL, "e2e-model", true, token);
    }

    // In-flight recordings are looked for under scratch/tmp, the TMPDIR that startPlim gives the
    // program.
    QStringList recordings() const { return filesIn(scratch.path() + "/tmp", "plim-*.m4a"); }
    // The kept recordings and their facts.
    QString keptFolder() const { return scratch.path() + "/state/plim"; }
    // With no pattern, kept lists every file in the state folder, so counts such as "the audio and
    // its facts" exclude anything extra.
    QStringList kept(const QString& pattern = "*") const { return filesIn(keptFolder(), pattern); }
    static QStringList filesIn(const QString& folder, const QString& pattern) {
        QStringList found;
        // Hidden files are included, so a dot-file left beside a recording also shows up in the
        // counts.
        QDirIterator it(folder, {pattern}, QDir::Files | QDir::Hidden);
        while (it.hasNext()) found << it.next();
        return found;
    }

    // The endpoint: a local OpenAI-compatible server that really recognises speech, and
    // answers 503 while the file `unavailable()` exists.
    void startServer(const QStringList& options = {}) {
        // A fresh random token each run. The server reads it from the file written below, and the
        // same token goes into the program's settings.
        std::random_device random;
        const std::string token =
            "e2e-" + std::to_string(random()) + "-" + std::to_string(random());
        QFile file(scratch.path() + "/token");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(token));
        file.close();
        server = std::make_unique<Child>(
            "/usr/bin/python3",
            QStringList{PLIM_SOURCE_DIR "/tests/e2e/speech_server.py", "--token-file",
                        scratch.path() + "/token", "--grammar", scratch.path() + "/phrases.jsgf",
                        "--log", requestLog(), "--unavailable-while", unavailable()} +
                options,
            QProcessEnvironment::systemEnvironment());
        const auto portLine = server->awaitLine("PORT ", 0, 30s);
        ASSERT_TRUE(portLine) << "the speech server did not start";
        configure("http://127.0.0.1:" + portLine->mid(5).toStdString() + "/v1", token);
    }
    QString requestLog() const { return scratch.path() + "/requests.log"; }
    QString unavailable() const { return scratch.path() + "/unavailable"; }
    QList<QByteArray> requests() const {
        QFile log(requestLog());
        // No log file yet means no requests, returned as an empty list.
        if (!log.open(QIODevice::ReadOnly)) return {};
        // trimmed drops the final newline, so a log of two requests splits into two entries. An
        // empty log splits into one empty entry, which the silence test allows for.
        return log.readAll().trimmed().split('\n');
    }

    // The user's field: a GTK entry with keyboard focus.
    void focusGtkField() {
        gtk = focusedGtkField(display);
        ASSERT_FALSE(HasFailure());
    }
    QString fieldText() {
        // Counting lines first makes awaitLine skip answers to earlier requests.
        const std::size_t asked = gtk->lines().size();
        gtk->process().write("text text\n");
        // A missing answer becomes a text no expected field equals, so the comparison fails rather
        // than the optional being dereferenced empty.
        return gtk->awaitLine("text text", asked).value_or("<no answer>");
    }

    std::unique_ptr<Child> startPlim() {
        auto environment = environmentFor(display);
        // Both variables point into the scratch folder, so recordings and kept files stay out of
        // the user's folders and each test starts with none.
        environment.insert("TMPDIR", scratch.path() + "/tmp");
        environment.insert("XDG_STATE_HOME", scratch.path() + "/state");
        return std::make_unique<Child>(PLIM_BINARY, QStringList{}, environment);
    }

    // Clicks the icon and waits for the recording; returns when it started.
    void startRecording(Child& plim, const ScreenRect& icon) {
        // Only a Recording tooltip after this click counts, not one from an earlier dictation.
        const std::size_t start = plim.lines().size();
        click(display, icon, 1);
        ASSERT_TRUE(plim.awaitLine("tooltip\tPlim: Recording", start, 10s))
            << "last line: " << plim.lines().back().toStdString();
        // Exactly one file matching plim-*.m4a must be in scratch/tmp once the tooltip says
        // Recording.
        ASSERT_EQ(recordings().size(), 1) << "one recording in flight, in the user's TMPDIR";
        // Polled with waitUntil rather than checked once, because the stream is looked for on the
        // sound server by the program's pid.
        ASSERT_TRUE(waitUntil([&] { return listening(plim.pid()); }))
            << "the sound server shows no running recording stream of the program";
    }
    void speak(const QString& words) { test::speak(display, scratch.path(), words); }

    // Opens the menu and chooses `title`.
    void choose(Child& plim, const ScreenRect& icon, const QString& title) {
        const std::size_t before = plim.lines().size();
        // Button 3 opens the menu. The line count taken before the click means only a menu-open
        // after it counts.
        click(display, icon, 3);
        ASSERT_TRUE(plim.awaitLine("menu-open", before, 5s));
        std::optional<MenuLine> item;
        // The items are searched again on each try until the title appears or waitUntil gives up.
        // If several items share a title, the last one listed is chosen.
        waitUntil([&] {
            for (const auto& line : lastMenu(plim)) {
                if (line.title == title) item = line;
            }
            return item.has_value();
        });
        ASSERT_TRUE(item) << "no menu item " << title.toStdString();
        // The item is clicked only after the menu is seen on screen under its rectangle, so the
        // click cannot land before the menu is drawn.
        ASSERT_TRUE(menuShownUnder(plim, item->rect)) << "the menu never showed";
        click(display, item->rect, 1);
    }

    std::unique_ptr<Child> server;
    std::unique_ptr<Child> gtk;
};

// The length of an audio file as ffprobe reads it, in seconds; negative when unreadable.
double audioSeconds(const QString& file) {
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                            "default=noprint_wrappers=1:nokey=1", file});
    // A probe that fails or runs past ten seconds gives -1, as does output that is not a number.
    // Either way, any lower-bound check against a real length fails.
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0) return -1;
    bool ok = false;
    const double seconds = probe.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok ? seconds : -1;
}

// Whether a process has a file whose name contains `name` mapped.
bool maps(const Child& process, const char* name) {
    // /proc/<pid>/maps lists every file mapped into the process, so a substring match shows
    // whether a library is loaded.
    QFile file(QString("/proc/%1/maps").arg(process.pid()));
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(name);
}

mode_t modeOf(const QString& path) {
    struct stat info {};
    // lstat describes a link itself rather than its target. A path that cannot be read gives 0,
    // which matches no expected mode.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type, so a private folder compares equal to 0700.
    return info.st_mode & 07777;
}

TEST_F(EndToEnd, SpokenWordsArriveInTheFocusedGtkField) {
    startServer();
    // Stops here if startServer failed, rather than running on with no endpoint configured.
    if (HasFatalFailure()) return;
    focusGtkField();
    if (HasFatalFailure()) return;
    auto plimProcess = startPlim();
    Child& plim = *plimProcess;
    const std::optional<ScreenRect> icon = dockedIcon(plim);
    ASSERT_TRUE(icon) << "the icon never docked";

    // The recorder and its libraries wait for the first recording.
    for (const char* library : {"plim-capture.so", "plim-encoder.so", "libavcodec", "libpulse"})
        EXPECT_FALSE(maps(plim, library)) << library;

    // Click, speak, click.
    startRecording(plim, *icon);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(maps(plim, "plim-capture.so"));
    speak("please call me back");
    const std::size_t stop = plim.lines().size();
    click(display, *icon, 1);
    ASSERT_TRUE(plim.awaitLine("tooltip\tPlim: Transcribing", stop, 5s));
    // Returns the first tooltip after the stopping click that begins "Plim: D", and the exact text
    // is compared next.
    const auto outcome = plim.awaitLine("tooltip\tPlim: D", stop, 30s);
    ASSERT_TRUE(outcome) << "last line: " << plim.lines().back().toStdString();
    EXPECT_EQ(*outcome, "tooltip\tPlim: Done");

    // The encoder came while it was recording, and the words are in the field, the recording is
    // gone, and the server saw one upload.
    EXPECT_TRUE(maps(plim, "plim-encoder.so"));
    EXPECT_EQ(fieldText(), "text text please call me back");
    EXPECT_TRUE(recordings().isEmpty());
    // A successful dictation leaves no in-flight recording and keeps nothing in the state folder.
    EXPECT_TRUE(kept().isEmpty());
    const QList<QByteArray> requests = this->requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(requests[0].contains("\"path\": \"/v1/audio/transcriptions\""));
    // The log's authorised field shows whether the program sent the token configured by
    // startServer.
    EXPECT_TRUE(requests[0].contains("\"authorised\": true"));
    EXPECT_TRUE(requests[0].contains("\"model\": \"e2e-model\""));

    // Two seconds later it is at rest again.
    EXPECT_TRUE(plim.awaitLine("tooltip\tPlim: Ready", stop, 5s));
    // Saves an image of the whole 1280 by 800 display at rest.
    screenshot(display, "e2e-desktop.png", {0, 0, 1280, 800});
    gtk->process().write("quit\n");
}

// The endpoint here answers what it cannot recognise as hosted models do, with an invented
// phrase: a recording of a room in which nobody spoke must never reach it, and the next one,
// spoken, carries the language and the vocabulary of the settings.
TEST_F(EndToEnd, ARoomInWhichNobodySpokeIsNeverSentAndSpeechCarriesLanguageAndVocabulary) {
    // Here "--invent" makes the server answer audio it cannot recognise with a phrase. So only the
    // program's own decision not to send keeps text out of the field for the silent recording.
    startServer({"--invent"});
    if (HasFatalFailure()) return;
    {
        // The block ends before the program starts, and synchronize must succeed, so the language
        // and vocabulary are on disk when it reads its settings.
        linux_desktop::QtUserDefaults defaults(linux_desktop::QtUserDefaults::defaultPath());
        defaults.setString(SettingsStore::languageKey, "EN");
        defaults.setString(SettingsStore::vocabularyKey, "Plim, Zoë");
        ASSERT_TRUE(defaults.synchronize().ok());
    }
    focusGtkField();
    if (HasFatalFailure()) return;
    auto plimProcess = startPlim();
    Child& plim = *plimProcess;
    const std::optional<ScreenRect> icon = dockedIcon(plim);
    ASSERT_TRUE(icon) << "the icon never docked";

    // Four seconds of a room with a fan and mains hum, no voice, into the microphone.
    const QString room = scratch.path() + "/room.wav";
    // Makes a four-second mono file at 44.1 kHz of noise and a 50 Hz tone. The assertion requires
    // sox to succeed before recording starts.
    ASSERT_EQ(run(display, "sox",
                  {"-n", "-r", "44100", "-c", "1", room, "synth", "4", "brownnoise", "vol", "0.02",
                   ":", "synth", "4", "sine", "50", "vol", "0.01"}),
              0);
    startRecording(plim, *icon);
    if (HasFatalFailure()) return;
    ASSERT_EQ(run(display, "paplay", {room}), 0);
    std::size_t stop = plim.lines().size();
    click(display, *icon, 1);
    // Takes any tooltip after the click, since the no-speech message does not start with the "D"
    // of the dictation outcomes.
    const auto silent = plim.awaitLine("tooltip\tPlim: ", stop, 10s);
    ASSERT_TRUE(silent);
    EXPECT_EQ(*silent, "tooltip\tPlim: No speech was heard; nothing was sent.");
    // The log may be missing or hold one empty line. Both mean nothing was sent.
    EXPECT_TRUE(requests().isEmpty() || requests().first().isEmpty())
        << "the endpoint was sent: " << requests().first().toStdString();
    // Polled, because the in-flight file is removed on its own schedule rather than at the moment
    // the tooltip changes.
    EXPECT_TRUE(waitUntil([&] { return recordings().isEmpty(); }));
    EXPECT_TRUE(kept().isEmpty());
    // The second recording only starts once the program is back at Ready.
    ASSERT_TRUE(plim.awaitLine("tooltip\tPlim: Ready", stop, 5s));

    startRecording(plim, *icon);
    if (HasFatalFailure()) return;
    speak("good morning everyone");
    stop = plim.lines().size();
    click(display, *icon, 1);
    const auto outcome = plim.awaitLine("tooltip\tPlim: D", stop, 30s);
    ASSERT_TRUE(outcome) << "last line: " << plim.lines().back().toStdString();
    EXPECT_EQ(fieldText(), "text text good morning everyone");
    const QList<QByteArray> requests = this->requests();
    ASSERT_EQ(requests.size(), 1);
    // The language was saved as EN and is expected lowercased as en in the request.
    EXPECT_TRUE(requests[0].contains("\"language\": \"en\"")) << requests[0].toStdString();
    EXPECT_TRUE(requests[0].contains("\"prompt\": \"Plim, Zo\\u00eb\""))
        << requests[0].toStdString();
    gtk->process().write("quit\n");
}

TEST_F(EndToEnd, AnUnavailableEndpointKeepsTheRecordingAndARetryCopiesItsTranscript) {
    startServer();
    if (HasFatalFailure()) return;
    focusGtkField();
    if (HasFatalFailure()) return;
    // While this file exists the server answers 503, so the first upload fails.
    QFile(unavailable()).open(QIODevice::WriteOnly);
    // The desktop's notification server, where a tray shows no tooltip.
    FakeService notifications(QDBusConnection::sessionBus(), "org.freedesktop.Notifications",
                              "/org/freedesktop/Notifications",
                              [](const QDBusMessage& call, const QDBusConnection& peer) {
                                  // Notify is answered with a uint id, as the notification
                                  // interface's Notify method returns. Every other method gets an
                                  // empty reply.
                                  peer.send(call.member() == "Notify"
                                                ? call.createReply(QVariant(uint(5)))
                                                : call.createReply());
                              });
    auto plimProcess = startPlim();
    Child& plim = *plimProcess;
    const std::optional<ScreenRect> icon = dockedIcon(plim);
    ASSERT_TRUE(icon) << "the icon never docked";

    QElapsedTimer sinceStart;
    sinceStart.start();
    startRecording(plim, *icon);
    if (HasFatalFailure()) return;
    speak("good morning everyone");
    const std::size_t stop = plim.lines().size();
    click(display, *icon, 1);
    // Read right after the stopping click, this is the longest the recording could have run, the
    // upper bound used for its length below.
    const double longest = static_cast<double>(sinceStart.elapsed()) / 1000.0;
    const auto failed = plim.awaitLine("tooltip\tPlim: The", stop, 30s);
    ASSERT_TRUE(failed) << "last line: " << plim.lines().back().toStdString();
    // The tray shows the endpoint's error followed by an em dash and "recording kept".
    EXPECT_EQ(*failed, QString::fromUtf8("tooltip\tPlim: The transcription endpoint returned HTTP "
                                         "503. \u2014 recording kept"));
    ASSERT_TRUE(waitUntil([&] { return notifications.callsOf("Notify").size() == 1; }, 5s))
        << "the failure was not notified";
    // Argument 4 of Notify is the body in the notification interface. It carries the same message
    // as the tooltip, without the "Plim: " prefix.
    EXPECT_EQ(notifications.callsOf("Notify").front().arguments().at(4).toString(),
              QString::fromUtf8("The transcription endpoint returned HTTP 503. \u2014 recording "
                                "kept"));

    // Exactly one recording, private, and the very audio that was uploaded.
    EXPECT_TRUE(recordings().isEmpty()) << "nothing left in the temporary folder";
    const QStringList audio = kept("*.m4a");
    ASSERT_EQ(audio.size(), 1);
    EXPECT_EQ(kept().size(), 2) << "the audio and its facts, nothing else";
    // Folder 0700 and files 0600, so only the owner can read the kept recording and its facts.
    EXPECT_EQ(modeOf(keptFolder()), 0700u);
    EXPECT_EQ(modeOf(audio[0]), 0600u);
    QList<QByteArray> sent = requests();
    ASSERT_EQ(sent.size(), 1);
    // The server logs the upload's byte count. Matching the kept file's size shows it is this very
    // file that was sent.
    EXPECT_TRUE(sent[0].contains("\"bytes\": " + QByteArray::number(QFileInfo(audio[0]).size())))
        << sent[0].toStdString();
    // Recorded from the click to the click: the whole speech, and no more than the time between.
    // The second of silence the utterance ends in is kept only up to the recording's margin.
    const double seconds = audioSeconds(audio[0]);
    // Up to 0.3 s shorter than the spoken file is allowed, because the trailing silence beyond the
    // margin is trimmed.
    EXPECT_GE(seconds, audioSeconds(scratch.path() + "/speech.wav") - 0.3);
    EXPECT_LE(seconds, longest);
    // The facts sit beside the audio under the same name with a .json suffix.
    const QString factsFile = QString(audio[0]).replace(".m4a", ".json");
    QFile facts(factsFile);
    ASSERT_TRUE(facts.open(QIODevice::ReadOnly));
    const QByteArray factsText = facts.readAll();
    EXPECT_TRUE(factsText.contains("The transcription endpoint returned HTTP 503."))
        << factsText.toStdString();
    EXPECT_EQ(modeOf(factsFile), 0600u);

    // The endpoint is back: the menu's retry copies the transcript and lets the file go.
    QFile::remove(unavailable());
    // The retry is only chosen once the program is back at Ready after the failure.
    ASSERT_TRUE(plim.awaitLine("tooltip\tPlim: Ready", stop, 5s));
    const std::size_t retry = plim.lines().size();
    choose(plim, *icon, "Retry Last Dictation");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(plim.awaitLine("tooltip\tPlim: Transcribing", retry, 5s));
    std::optional<QString> outcome;
    waitUntil(
        [&] {
            // Scans every tooltip since the retry. The last one that is neither Transcribing nor
            // Ready is the outcome.
            for (const auto& tip : toolTips(plim, retry)) {
                if (tip != "Plim: Transcribing" && tip != "Plim: Ready") outcome = tip;
            }
            return outcome.has_value();
        },
        30s);
    ASSERT_TRUE(outcome) << "last line: " << plim.lines().back().toStdString();
    EXPECT_EQ(*outcome, "Plim: Transcript copied.");
    // Still one Notify call, the failure's: the successful retry raises none.
    EXPECT_EQ(notifications.callsOf("Notify").size(), 1u) << "a done dictation is not notified";
    QProcess clipboard;
    clipboard.setProcessEnvironment(environmentFor(display));
    clipboard.start("xclip", {"-o", "-selection", "clipboard"});
    ASSERT_TRUE(clipboard.waitForFinished(5000));
    // The clipboard is read on the test display, where the retried transcript was copied.
    EXPECT_EQ(clipboard.readAllStandardOutput(), "good morning everyone");
    EXPECT_TRUE(kept().isEmpty()) << "a successful retry deletes the kept recording";
    // The field still holds only the request's own words: the retried transcript was not typed
    // into it.
    EXPECT_EQ(fieldText().trimmed(), "text text") << "a retried transcript is only copied";
    sent = requests();
    ASSERT_EQ(sent.size(), 2);
    // The retry's log line equals the first byte for byte, including size, model and
    // authorisation.
    EXPECT_EQ(sent[1], sent[0]) << "the same audio, with the same endpoint, model and token";
    gtk->process().write("quit\n");
}

// ---- the session ended by a signal

TEST_F(EndToEnd, TerminatedWhileRecordingTheRecordingIsKeptAndOfferedAtTheNextStart) {
    // Port 9 with a token that is never checked: this test ends the recording by a signal, not by
    // a click.
    configure("http://127.0.0.1:9/v1", "never-used");
    focusGtkField();
    if (HasFatalFailure()) return;
    auto plim = startPlim();
    const std::optional<ScreenRect> icon = dockedIcon(*plim);
    ASSERT_TRUE(icon) << "the icon never docked";
    startRecording(*plim, *icon);
    if (HasFatalFailure()) return;
    speak("hello world");

    // SIGTERM arrives mid-recording. The program must finish the file, keep it, and exit normally
    // with code 0.
    ASSERT_EQ(::kill(static_cast<pid_t>(plim->pid()), SIGTERM), 0);
    ASSERT_TRUE(waitUntil([&] { return !plim->running(); }, 10s));
    EXPECT_EQ(plim->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(plim->process().exitCode(), 0);
    // The in-flight file has moved out of TMPDIR, and nothing else is left there, hidden files
    // included.
    EXPECT_TRUE(QDir(scratch.path() + "/tmp")
                    .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        << "nothing left in the temporary folder";
    const QStringList audio = kept("*.m4a");
    ASSERT_EQ(audio.size(), 1);
    // Up to the silence the utterance ends in, beyond the recording's margin.
    EXPECT_GE(audioSeconds(audio[0]), audioSeconds(scratch.path() + "/speech.wav") - 0.3)
        << "the recording was finished, not cut off";

    // The next start offers it.
    plim = startPlim();
    // The second start uses the same scratch folders, so it finds the recording kept by the first.
    const std::optional<ScreenRect> again = dockedIcon(*plim);
    ASSERT_TRUE(again);
    const std::size_t before = plim->lines().size();
    click(display, *again, 3);
    ASSERT_TRUE(plim->awaitLine("menu-open", before, 5s));
    // Waits up to 2 s for at least five items to be listed. The assertion below then requires
    // exactly five.
    waitUntil([&] { return lastMenu(*plim).size() >= 5; }, 2s);
    const auto menu = lastMenu(*plim);
    ASSERT_EQ(menu.size(), 5u);
    // The third item is the retry, enabled because a kept recording exists.
    EXPECT_EQ(menu[2].title, "Retry Last Dictation");
    EXPECT_TRUE(menu[2].enabled);
    EXPECT_EQ(menu[3].title, QString::fromUtf8("Settings\u2026"));
    // Escape closes the open menu before the field is told to quit.
    run(display, "xdotool", {"key", "Escape"});
    gtk->process().write("quit\n");
}

TEST_F(EndToEnd, EachTerminationSignalEndsAnIdleProgramWithExitCodeZero) {
    // Each signal gets a freshly started program, docked before the signal is sent, so the signal
    // reaches an idle program.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        auto plim = startPlim();
        ASSERT_TRUE(dockedIcon(*plim)) << "the icon never docked";
        ASSERT_EQ(::kill(static_cast<pid_t>(plim->pid()), signal), 0);
        ASSERT_TRUE(waitUntil([&] { return !plim->running(); }, 5s)) << "signal " << signal;
        EXPECT_EQ(plim->process().exitStatus(), QProcess::NormalExit) << "signal " << signal;
        EXPECT_EQ(plim->process().exitCode(), 0) << "signal " << signal;
    }
    // No recording was started in any of the three runs, so neither folder gains a file.
    EXPECT_TRUE(kept().isEmpty());
    EXPECT_TRUE(recordings().isEmpty());
}

}  // namespace
}  // namespace plim::test
