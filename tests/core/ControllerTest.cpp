/*
 * Drives the dictation controller, an AppDelegate built by a simulated platform, through whole
 * dictations and checks what it shows, calls and leaves behind. The Controller fixture clicks the
 * status item, pumps the simulated loop, and completes uploads by their index in the transcriber's
 * list of calls. Assertions read the phase, message and tooltip, the log of platform calls by
 * name, the temporary files, and the kept recordings. Parameterised suites walk tables: every
 * event in every phase, every failure with its sentence, a recording cut short, and events while
 * an insertion is pending. The virtual clock's advance lets time rules be pinned to the
 * nanosecond: the recording limit, the return to idle, and a slow secret store.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "app/DictationControl.hpp"
#include "sim/SimPlatform.hpp"
#include "support/ScratchDirectory.hpp"
#include "transcription/InventedPhrases.hpp"

namespace plim {
namespace {

using namespace std::chrono_literals;
using P = DictationPhase;

// Fixture shared by most tests here. sim is declared before delegate, so the delegate is destroyed
// first, while the fakes it was wired to still exist.
class Controller : public ::testing::Test {
protected:
    // makeDelegate wires the delegate to this sim's fakes. It is held by shared_ptr so tests can
    // drop it and watch a weak_ptr expire.
    void SetUp() override { delegate = sim.makeDelegate(); }

    // A left mouse-up on the status item is the toggle the user clicks. The ASSERT ends only this
    // helper on failure, so callers go on unless they check HasFatalFailure.
    void click() {
        ASSERT_TRUE(sim.statusItem.action);
        sim.statusItem.action(ClickKind::leftMouseUp);
    }
    // After the click, preparation is not finished until the loop has run. So the loop is drained
    // before recording is expected.
    void record() {
        click();
        sim.loop.runUntilIdle();
        ASSERT_EQ(delegate->phase(), P::recording);
    }
    // Records and stops; returns the index of the upload.
    std::size_t recordAndStop() {
        // Stopping needs no loop pump: the second click moves to transcribing at once and uploads.
        // The new upload is the last entry in calls, and its index is what transcriber.complete
        // takes.
        record();
        click();
        EXPECT_EQ(delegate->phase(), P::transcribing);
        return sim.transcriber.calls.size() - 1;
    }
    // Exact match on a call name in the simulator's log, such as "token" or "capture".
    bool occurred(const std::string& call) const {
        return std::find(sim.log.begin(), sim.log.end(), call) != sim.log.end();
    }
    // What every way out of a session must leave behind: nothing.
    void expectNothingLeft() const {
        // Every exit path must clear all of these: session, temporary files, recorder, HUD, and
        // the preparation, transcription and timeout tasks.
        EXPECT_FALSE(delegate->session());
        EXPECT_TRUE(sim.temporaryFiles().empty());
        EXPECT_FALSE(sim.recorder.recording);
        EXPECT_FALSE(sim.hud->visible);
        EXPECT_FALSE(delegate->preparationTask());
        EXPECT_FALSE(delegate->transcriptionTask());
        EXPECT_FALSE(delegate->timeoutTask());
    }

    // The simulated platform. Its members expose each fake's recorded calls and the settings the
    // tests change.
    sim::SimPlatform sim;
    std::shared_ptr<AppDelegate> delegate;
};

// The happy path. Click to record, check the session and its file, click to stop, check the
// upload's arguments, complete it, then check the insertion and the cleanup.
TEST_F(Controller, OneDictationFromClickToInsertedTranscript) {
    EXPECT_EQ(sim.statusItem.toolTip, "Plim: Ready");
    record();
    ASSERT_TRUE(delegate->session());
    // A copy, because the delegate drops its session once the dictation ends.
    const DictationSession session = *delegate->session();
    EXPECT_EQ(session.token, "tok");
    EXPECT_TRUE(exists(session.fileURL));
    EXPECT_EQ(session.fileURL.parent_path(), sim.temporaryDirectory);
    // The recording name is the prefix, an uppercase version-4 UUID, and the .m4a extension.
    EXPECT_TRUE(std::regex_match(
        session.fileURL.filename().string(),
        std::regex(
            "plim-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.m4a")));
    // The file name's UUID is not the session id, so the path does not expose it.
    EXPECT_EQ(session.fileURL.filename().string().find(session.id.uuidString()), std::string::npos);
    EXPECT_TRUE(sim.hud->visible);
    // 0.5 is the level the simulated recorder reports. The HUD's level provider passes it through
    // while recording.
    EXPECT_DOUBLE_EQ(sim.hud->level(), 0.5);

    // The stop click uploads synchronously: exactly one call, with the session's file,
    // configuration and token, and the file still on disk at that moment.
    click();
    ASSERT_EQ(sim.transcriber.calls.size(), 1u);
    const auto& call = sim.transcriber.calls[0];
    EXPECT_EQ(call.fileURL, session.fileURL);
    EXPECT_TRUE(call.fileExisted);
    EXPECT_EQ(call.configuration, session.configuration);
    EXPECT_EQ(call.token, "tok");
    EXPECT_FALSE(sim.hud->visible);
    EXPECT_FALSE(sim.recorder.recording);

    // Upload 0 succeeds. The outcome is applied only once the loop runs.
    sim.transcriber.complete(0, std::string("hello world"));
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), P::done);
    EXPECT_EQ(delegate->message(), "");
    EXPECT_EQ(sim.focus.inserted, std::vector<std::string>{"hello world"});
    EXPECT_EQ(sim.focus.insertedInto->pid, 4242);
    EXPECT_EQ(sim.statusItem.toolTip, "Plim: Done");
    expectNothingLeft();

    // The file is deleted before the transcript is used.
    ASSERT_EQ(sim.focus.filesWhenUsed.size(), 1u);
    // filesWhenUsed records the temporary files that existed at each insertion. An empty list
    // means the recording was deleted first.
    EXPECT_EQ(sim.focus.filesWhenUsed[0], std::vector<std::filesystem::path>{})
        << "the recording was still on disk when its transcript was inserted";
}

// With auto-insert off, the transcript goes to the clipboard, insert is never called, and the
// tooltip says so. Two seconds later, phase, message and tooltip return to rest.
TEST_F(Controller, AutoInsertOffCopiesAndSaysSo) {
    sim.settings.autoInsertValue = false;
    const auto upload = recordAndStop();
    sim.transcriber.complete(upload, std::string("note"));
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), P::done);
    EXPECT_EQ(sim.focus.clipboard, "note");
    EXPECT_FALSE(occurred("insert"));
    EXPECT_EQ(sim.statusItem.toolTip, "Plim: Transcript copied.");
    sim.loop.advance(2s);
    EXPECT_EQ(delegate->phase(), P::idle);
    EXPECT_EQ(delegate->message(), "");
    EXPECT_EQ(sim.statusItem.toolTip, "Plim: Ready");
}

// Two dictations, back to back, separated by the two-second return to idle. The second must get a
// fresh id and a fresh file path.
TEST_F(Controller, SessionsHaveTheirOwnIdentity) {
    const auto first = recordAndStop();
    const Uuid firstId = delegate->session()->id;
    sim.transcriber.complete(first, std::string("one"));
    sim.loop.advance(2s);
    record();
    EXPECT_NE(delegate->session()->id, firstId);
    EXPECT_NE(delegate->session()->fileURL, sim.transcriber.calls[first].fileURL);
}

// The recorder's SpeechHeard verdict decides at the stop whether anything is uploaded. The cut is
// inclusive: minimumSpeech minus 10 ms is dropped, and exactly minimumSpeech is sent. With no
// verdict at all (nullopt) the upload goes ahead.
TEST_F(Controller, ARecordingInWhichNobodySpokeEndsAtTheStopWithoutAnUpload) {
    struct Case {
        const char* name;
        std::optional<SpeechHeard> heard;
        bool uploaded;
    };
    const std::vector<Case> cases{
        {"silence", SpeechHeard{0ms, 60s, 500ms}, false},
        {"a click", SpeechHeard{SpeechHeard::minimumSpeech - 10ms, 3s, 500ms}, false},
        {"a short yes", SpeechHeard{SpeechHeard::minimumSpeech, 3s, 2s}, true},
        {"a recorder that cannot tell", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.recorder.heard = c.heard;
        // The count before this case is also the index the new upload will get, which the success
        // branch completes.
        const auto uploads = sim.transcriber.calls.size();
        record();
        click();
        sim.loop.runUntilIdle();
        // A dropped recording ends in error with its own sentence. Nothing is kept for retry and
        // everything is cleaned up, as for a cancel.
        if (c.uploaded) {
            ASSERT_EQ(sim.transcriber.calls.size(), uploads + 1);
            sim.transcriber.complete(uploads, std::string("yes"));
            sim.loop.runUntilIdle();
            EXPECT_EQ(sim.focus.inserted.back(), "yes");
        } else {
            EXPECT_EQ(sim.transcriber.calls.size(), uploads);
            EXPECT_EQ(delegate->phase(), P::error);
            EXPECT_EQ(delegate->message(), "No speech was heard; nothing was sent.");
            // The recording goes as a cancelled one does: not kept for a retry.
            EXPECT_TRUE(sim.keptRecordings.list().empty());
            expectNothingLeft();
        }
        // Each case returns to idle so the next case starts from rest on the same fixture.
        sim.loop.advance(2s);
        ASSERT_EQ(delegate->phase(), P::idle);
    }
}

// After a successful upload, a reply that InventedPhrases lists can still be dropped when little
// speech was heard. Speech 10 ms under mostSpeech drops "Thank you.", and exactly mostSpeech keeps
// it. With 200 ms of speech, the listed reply with 8 s, 2 s is dropped, while "No." with 3 s, 1 s
// is inserted. A missing verdict always inserts.
TEST_F(Controller, APhraseModelsInventForSilenceIsDroppedOnlyWhenHardlyAnythingWasSaid) {
    using InventedPhrases::mostSpeech;
    struct Case {
        const char* name;
        std::optional<SpeechHeard> heard;
        std::string reply;
        bool inserted;
    };
    const std::vector<Case> cases{
        {"noise heard as a word", SpeechHeard{mostSpeech - 10ms, 8s, 2s}, "Thank you.", false},
        {"credits for a cough", SpeechHeard{200ms, 8s, 2s}, "Thanks for watching!", false},
        {"said it and meant it", SpeechHeard{mostSpeech, 3s, 2s}, "Thank you.", true},
        {"a short real reply", SpeechHeard{200ms, 3s, 1s}, "No.", true},
        {"a kept recording's retry cannot tell", std::nullopt, "Thank you.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.recorder.heard = c.heard;
        // Insertion count before the case, so each case checks only its own insertion.
        const auto inserted = sim.focus.inserted.size();
        const auto upload = recordAndStop();
        sim.transcriber.complete(upload, c.reply);
        sim.loop.runUntilIdle();
        if (c.inserted) {
            ASSERT_EQ(sim.focus.inserted.size(), inserted + 1);
            EXPECT_EQ(sim.focus.inserted.back(), c.reply);
            EXPECT_EQ(delegate->phase(), P::done);
        } else {
            // A dropped reply inserts nothing, leaves the clipboard untouched, keeps no recording,
            // and ends in error with the "nothing was inserted" sentence.
            EXPECT_EQ(sim.focus.inserted.size(), inserted);
            EXPECT_EQ(delegate->phase(), P::error);
            EXPECT_EQ(delegate->message(), "No speech was heard; nothing was inserted.");
            EXPECT_FALSE(sim.focus.clipboard.has_value());
            EXPECT_TRUE(sim.keptRecordings.list().empty());
            expectNothingLeft();
        }
        sim.loop.advance(2s);
        ASSERT_EQ(delegate->phase(), P::idle);
    }
}

// ---- every event in every phase

enum class Event { click, hudStop, lateAnswer, currentOutcome, staleOutcome, limit, resetTimer };

// One row of the phase table: the start phase, the event sent, the phase expected after it, and
// how many beeps the event alone must cause.
struct EventRow {
    P phase;
    Event event;
    P expected;
    int beeps;
};

// gtest prints parameters with this on failure. The event shows as its enum's integer.
void PrintTo(const EventRow& row, std::ostream* out) {
    *out << label(row.phase) << " event " << static_cast<int>(row.event);
}

// Runs each EventRow against a delegate that already carries stale history, so late or stale
// inputs have something real to be ignored.
class ControllerEvents : public Controller, public ::testing::WithParamInterface<EventRow> {
protected:
    // Leaves stale things behind: an open permission prompt whose preparation was cancelled,
    // and the upload of an earlier, finished dictation.
    void makeHistory() {
        // An undetermined permission makes the first click wait on a prompt. The second click
        // cancels it, leaving one unanswered prompt pending. A complete dictation follows, so
        // upload 0 is a finished one.
        sim.microphone.permission = RecordPermission::undetermined;
        click();
        sim.loop.runUntilIdle();
        click();
        ASSERT_EQ(delegate->phase(), P::idle);
        ASSERT_EQ(sim.microphone.pending.size(), 1u);
        sim.microphone.permission = RecordPermission::granted;
        const auto upload = recordAndStop();
        sim.transcriber.complete(upload, std::string("earlier"));
        sim.loop.advance(2s);
        ASSERT_EQ(delegate->phase(), P::idle);
    }

    // Reaches each phase through the same steps a user would take rather than by setting it.
    void enter(P phase) {
        switch (phase) {
            case P::idle:
                break;
            case P::preparing:
                // With the permission undetermined, the click stops at the prompt, so the phase
                // stays preparing.
                sim.microphone.permission = RecordPermission::undetermined;
                click();
                sim.loop.runUntilIdle();
                break;
            case P::recording:
                record();
                break;
            case P::transcribing:
                recordAndStop();
                break;
            case P::done:
                // recordAndStop gives the new upload's index, which is completed at once with a
                // success.
                sim.transcriber.complete(recordAndStop(), std::string("now"));
                sim.loop.runUntilIdle();
                break;
            case P::error:
                // An empty transcript is a non-transient failure, so the dictation ends in error
                // and no recording is kept.
                sim.transcriber.complete(recordAndStop(), Error{PlimError::emptyTranscript()});
                sim.loop.runUntilIdle();
                break;
        }
        ASSERT_EQ(delegate->phase(), phase);
        // A click in idle must stay in preparing so the table can see it.
        sim.microphone.permission = RecordPermission::undetermined;
    }

    // Turns a table event into the call that delivers it. The untimed ones are followed by a loop
    // drain.
    void send(Event event) {
        switch (event) {
            case Event::click:
                click();
                break;
            case Event::hudStop:
                sim.hud->onStop();
                break;
            case Event::lateAnswer:
                // The simulated microphone answers its oldest pending prompt first. Here that is
                // the prompt cancelled in makeHistory, not any prompt the current preparation
                // opened.
                sim.microphone.answer(true);
                break;
            case Event::currentOutcome:
                // The last upload is the current dictation's. In phases with no upload of their
                // own, it is makeHistory's finished upload.
                sim.transcriber.complete(sim.transcriber.calls.size() - 1, std::string("current"));
                break;
            case Event::staleOutcome:
                // Upload 0 is makeHistory's finished dictation, so its outcome arrives for a
                // session that no longer exists.
                sim.transcriber.complete(0, std::string("stale"));
                break;
            case Event::limit:
                // The timed events go to advance and return directly, skipping the drain the other
                // branches do.
                sim.loop.advance(AppDelegate::recordingLimit);
                return;
            case Event::resetTimer:
                sim.loop.advance(AppDelegate::resetDelay);
                return;
        }
        sim.loop.runUntilIdle();
    }
};

// Builds the history, enters the phase, then sends one event. Beeps and insertions are counted
// after entering, so only the event's own effects are measured.
TEST_P(ControllerEvents, EventInPhase) {
    const EventRow row = GetParam();
    makeHistory();
    enter(row.phase);
    const int beepsBefore = sim.application.beeps;
    const auto insertsBefore = sim.focus.inserted.size();
    send(row.event);
    EXPECT_EQ(delegate->phase(), row.expected);
    EXPECT_EQ(sim.application.beeps - beepsBefore, row.beeps);
    // Stale or late inputs must not produce an insertion, whatever phase they arrive in.
    if (row.event == Event::staleOutcome || row.event == Event::lateAnswer) {
        EXPECT_EQ(sim.focus.inserted.size(), insertsBefore) << "a stale result was used";
    }
}

// 35 rows: six events in each of idle, preparing and recording, seven in transcribing, five in
// done and error. Only a click in transcribing, done or error beeps. A click in preparing cancels
// back to idle. Stop, the HUD stop and the limit all leave recording for transcribing. Done and
// error return to idle on the reset timer.
const EventRow eventTable[] = {
    {P::idle, Event::click, P::preparing, 0},
    {P::idle, Event::hudStop, P::idle, 0},
    {P::idle, Event::lateAnswer, P::idle, 0},
    {P::idle, Event::staleOutcome, P::idle, 0},
    {P::idle, Event::limit, P::idle, 0},
    {P::idle, Event::resetTimer, P::idle, 0},
    {P::preparing, Event::click, P::idle, 0},
    {P::preparing, Event::hudStop, P::preparing, 0},
    {P::preparing, Event::lateAnswer, P::preparing, 0},
    {P::preparing, Event::staleOutcome, P::preparing, 0},
    {P::preparing, Event::limit, P::preparing, 0},
    {P::preparing, Event::resetTimer, P::preparing, 0},
    {P::recording, Event::click, P::transcribing, 0},
    {P::recording, Event::hudStop, P::transcribing, 0},
    {P::recording, Event::lateAnswer, P::recording, 0},
    {P::recording, Event::staleOutcome, P::recording, 0},
    {P::recording, Event::limit, P::transcribing, 0},
    {P::recording, Event::resetTimer, P::recording, 0},
    {P::transcribing, Event::click, P::transcribing, 1},
    {P::transcribing, Event::hudStop, P::transcribing, 0},
    {P::transcribing, Event::lateAnswer, P::transcribing, 0},
    {P::transcribing, Event::currentOutcome, P::done, 0},
    {P::transcribing, Event::staleOutcome, P::transcribing, 0},
    {P::transcribing, Event::limit, P::transcribing, 0},
    {P::transcribing, Event::resetTimer, P::transcribing, 0},
    {P::done, Event::click, P::done, 1},
    {P::done, Event::hudStop, P::done, 0},
    {P::done, Event::lateAnswer, P::done, 0},
    {P::done, Event::staleOutcome, P::done, 0},
    {P::done, Event::resetTimer, P::idle, 0},
    {P::error, Event::click, P::error, 1},
    {P::error, Event::hudStop, P::error, 0},
    {P::error, Event::lateAnswer, P::error, 0},
    {P::error, Event::staleOutcome, P::error, 0},
    {P::error, Event::resetTimer, P::idle, 0},
};

// Tests are named by row index, so inserting or moving a row renames every later test.
INSTANTIATE_TEST_SUITE_P(Table, ControllerEvents, ::testing::ValuesIn(eventTable),
                         [](const auto& param) { return std::to_string(param.index); });

// ---- every failure: its sentence, its phase, and nothing left behind

struct FailureRow {
    // Doubles as the test's name, through the generator below and PrintTo.
    const char* name;
    // Puts the fakes in the state that makes this failure happen before the click.
    std::function<void(sim::SimPlatform&)> arrange;
    // The sentence expected in message, tooltip and menu, without the kept-recording suffix.
    std::string message;
    // A call that must not have happened because an earlier step failed.
    const char* neverCalled;
    // When set, the upload is completed with this error instead of a transcript.
    std::optional<Error> uploadFailure = {};
    // Whether the recording is kept for a retry instead of deleted.
    bool kept = false;
};

// Printed on failure instead of the row's bytes.
void PrintTo(const FailureRow& row, std::ostream* out) {
    *out << row.name;
}

class ControllerFailures : public Controller, public ::testing::WithParamInterface<FailureRow> {};

// Click once and drain. If recording began, stop it and settle the upload with the row's failure
// or with a transcript. Every path must end in error with the row's sentence and nothing left
// behind.
TEST_P(ControllerFailures, ReportsItsSentenceAndLeavesNothingBehind) {
    const FailureRow& row = GetParam();
    // Failures arranged here may strike during preparation, at start, at stop, at upload or at
    // insertion.
    row.arrange(sim);
    click();
    sim.loop.runUntilIdle();
    if (delegate->phase() == P::recording) {
        click();
        if (sim.transcriber.calls.empty()) {
            // Nothing to upload: the stop itself failed.
        } else if (row.uploadFailure) {
            sim.transcriber.complete(0, *row.uploadFailure);
        } else {
            sim.transcriber.complete(0, std::string("transcript"));
        }
        sim.loop.runUntilIdle();
    }
    // A kept recording adds " — recording kept" to every place the sentence is shown.
    const std::string message = row.message + (row.kept ? " \u2014 recording kept" : "");
    EXPECT_EQ(delegate->phase(), P::error);
    EXPECT_EQ(delegate->message(), message);
    EXPECT_EQ(sim.statusItem.toolTip, "Plim: " + message);
    // Checking for the step that follows the failing one proves the controller stopped at the
    // failure.
    if (row.neverCalled[0] != 0) {
        EXPECT_FALSE(occurred(row.neverCalled)) << row.neverCalled;
    }
    expectNothingLeft();
    const auto kept = sim.keptRecordings.list();
    ASSERT_EQ(kept.size(), row.kept ? 1u : 0u);
    if (row.kept) {
        EXPECT_EQ(test::fileContents(kept[0].fileURL), "audio") << "the recording itself";
        // The kept facts carry the bare sentence, without the suffix.
        EXPECT_EQ(kept[0].facts.error, row.message);
    }
    // A right mouse-up opens the menu. Its first item repeats the error, and a retry item appears
    // only when something was kept.
    sim.statusItem.action(ClickKind::rightMouseUp);
    EXPECT_EQ(sim.statusItem.menu[0].title, "Error: " + message);
    const auto titles = sim.statusItem.menuTitles();
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "Retry Last Dictation"), row.kept ? 1 : 0);
    // Two seconds after the error, phase and message are back at rest.
    sim.loop.advance(2s);
    EXPECT_EQ(delegate->phase(), P::idle);
    EXPECT_EQ(delegate->message(), "");
}

// Preparation failures come first. Each names the step after it as never called. Upload failures
// are kept only when the error says it may pass: asTransient for the program's own errors, and the
// second field true for PlatformError. Compare Status503 with ServerErrorNotSaidToPass, the same
// status kept in one row and not in the other.
const FailureRow failureTable[] = {
    {"PermissionDenied", [](auto& s) { s.microphone.permission = RecordPermission::denied; },
     "Microphone permission is denied. Enable Plim in System Settings > Privacy & Security > "
     "Microphone.",
     "requestRecordPermission"},
    {"InvalidEndpoint",
     [](auto& s) { s.settings.configurationResult = PlimError::invalidEndpoint(); },
     "The transcription base URL or model is invalid.", "token"},
    {"InsecureEndpoint",
     [](auto& s) { s.settings.configurationResult = PlimError::insecureEndpoint(); },
     "Use HTTPS, except for a loopback endpoint.", "token"},
    {"KeychainFailure", [](auto& s) { s.settings.tokenResult = sim::keychainError(-25308); },
     "Keychain error -25308.", "requestAccessibilityTrust"},
    {"MissingToken", [](auto& s) { s.settings.tokenResult = std::optional<std::string>(); },
     "Add a transcription token in Settings.", "requestAccessibilityTrust"},
    {"NotTrusted", [](auto& s) { s.focus.trusted = false; },
     "Allow Plim in System Settings > Privacy & Security > Accessibility.", "capture"},
    {"NoFocusedApplication",
     [](auto& s) { s.focus.captureResult = AccessibilityError::noFocusedApplication(); },
     "No target application is active.", "recorder.start"},
    {"RecorderUnavailableLeavesAFile",
     [](auto& s) {
         // Even a file left by a failed start must be removed, which expectNothingLeft checks
         // through temporaryFiles.
         s.recorder.failNextStart = RecorderError::unavailable();
         s.recorder.leavesFileOnFailure = true;
     },
     "Plim could not start the microphone.", "hud.show"},
    {"RecorderFailed",
     [](auto& s) { s.recorder.failNextStart = RecorderError::failed("Device or resource busy"); },
     "Plim could not start the microphone: Device or resource busy", "hud.show"},
    // The file could not be finished: the reason, not an upload of a file that is not there.
    {"RecordingNotFinished",
     [](auto& s) {
         // The stop itself fails, so the test's branch with no upload to settle is taken, and
         // transcribe is never called.
         s.recorder.failNextStop =
             RecorderError::unfinished("the file could not be written: No space left on device.");
     },
     "Plim could not save the recording: the file could not be written: No space left on device.",
     "transcribe"},
    // An upload failure is kept when whoever raised it said it may pass, and only then: the
    // controller does not guess from its kind.
    {"NoNetwork", [](auto&) {}, "The transcription request failed: Could not connect to server",
     "insert", Error{PlimError::network("Could not connect to server").asTransient()}, true},
    {"TimedOut", [](auto&) {},
     "Transcription timed out after 60 seconds. Check the endpoint and network connection.",
     "insert", Error{PlimError::requestTimedOut().asTransient()}, true},
    {"Status408", [](auto&) {}, "The transcription endpoint returned HTTP 408.", "insert",
     Error{PlimError::serverStatus(408).asTransient()}, true},
    {"Status429", [](auto&) {}, "The transcription endpoint returned HTTP 429.", "insert",
     Error{PlimError::serverStatus(429).asTransient()}, true},
    {"Status500", [](auto&) {}, "The transcription endpoint returned HTTP 500.", "insert",
     Error{PlimError::serverStatus(500).asTransient()}, true},
    {"Status503", [](auto&) {}, "The transcription endpoint returned HTTP 503.", "insert",
     Error{PlimError::serverStatus(503).asTransient()}, true},
    {"Status599", [](auto&) {}, "The transcription endpoint returned HTTP 599.", "insert",
     Error{PlimError::serverStatus(599).asTransient()}, true},
    {"InvalidResponse", [](auto&) {}, "The transcription endpoint returned an invalid response.",
     "insert", Error{PlimError::invalidResponse().asTransient()}, true},
    {"UndecodableReply", [](auto&) {},
     "The data couldn't be read because it isn't in the correct format.", "insert",
     Error{
         PlatformError{"The data couldn't be read because it isn't in the correct format.", true}},
     true},
    {"Status400", [](auto&) {}, "The transcription endpoint returned HTTP 400.", "insert",
     Error{PlimError::serverStatus(400)}},
    {"Status401", [](auto&) {}, "The transcription endpoint returned HTTP 401.", "insert",
     Error{PlimError::serverStatus(401)}},
    {"Status413", [](auto&) {}, "The transcription endpoint returned HTTP 413.", "insert",
     Error{PlimError::serverStatus(413)}},
    {"Status600", [](auto&) {}, "The transcription endpoint returned HTTP 600.", "insert",
     Error{PlimError::serverStatus(600)}},
    {"FileTooLarge", [](auto&) {}, "The recording is too large to upload.", "insert",
     Error{PlimError::fileTooLarge()}},
    {"EmptyTranscript", [](auto&) {}, "No speech was transcribed.", "insert",
     Error{PlimError::emptyTranscript()}},
    {"InvalidEndpointAtUpload", [](auto&) {}, "The transcription base URL or model is invalid.",
     "insert", Error{PlimError::invalidEndpoint()}},
    {"ServerErrorNotSaidToPass", [](auto&) {}, "The transcription endpoint returned HTTP 503.",
     "insert", Error{PlimError::serverStatus(503)}},
    {"UnreadableFileNotSaidToPass", [](auto&) {},
     "The recording could not be read: Is a directory.", "insert",
     Error{PlatformError{"The recording could not be read: Is a directory."}}},
    {"InsertionNotPossible",
     [](auto& s) {
         // An insertion that ends in a copy with a reason is reported as an error with that
         // reason. neverCalled is empty, so no call is checked.
         s.focus.insertResult = InjectionResult::copied("The focused field is a password field.");
     },
     "The focused field is a password field.", ""},
};

// Names come from the rows, so they must stay unique and valid as test names.
INSTANTIATE_TEST_SUITE_P(Table, ControllerFailures, ::testing::ValuesIn(failureTable),
                         [](const auto& param) { return std::string(param.param.name); });

// Breaks all five preparation stages, then mends one per round. The message each round shows the
// first stage still broken, which pins the check order: configuration, token, trust, capture, then
// recorder.
TEST_F(Controller, FailuresAreReportedInPreparationOrder) {
    // Break everything, then mend one stage at a time: each run reports the first broken one.
    struct Stage {
        std::function<void()> mend;
        std::string message;
    };
    sim.settings.configurationResult = PlimError::invalidEndpoint();
    sim.settings.tokenResult = std::optional<std::string>();
    sim.focus.trusted = false;
    sim.focus.captureResult = AccessibilityError::noFocusedApplication();
    sim.recorder.failNextStart = RecorderError::unavailable();
    const std::vector<Stage> stages{
        {[&] {
             // A configuration the checks accept, so the next stage's failure shows.
             sim.settings.configurationResult = EndpointConfiguration{"https://x.test", "m"};
         },
         "The transcription base URL or model is invalid."},
        {[&] { sim.settings.tokenResult = std::optional<std::string>("t"); },
         "Add a transcription token in Settings."},
        {[&] { sim.focus.trusted = true; },
         "Allow Plim in System Settings > Privacy & Security > Accessibility."},
        {[&] {
             // A capture result that succeeds, which leaves the recorder's unavailable start as
             // the last failure.
             sim.focus.captureResult = FocusTarget{1, nullptr, nullptr};
         },
         "No target application is active."},
        {[] {}, "Plim could not start the microphone."},
    };
    // Each round waits out the two-second return to idle before mending, so every click starts
    // from idle.
    for (const auto& stage : stages) {
        click();
        sim.loop.runUntilIdle();
        EXPECT_EQ(delegate->message(), stage.message);
        sim.loop.advance(2s);
        stage.mend();
    }
    // Five failed dictations, including a recorder start that failed, leave no temporary file.
    EXPECT_TRUE(sim.temporaryFiles().empty());
}

// ---- timing on the virtual clock

TEST_F(Controller, RecordingLimitStopsAndTranscribesAfter600Seconds) {
    // The limit fires exactly 600 s after recording starts: still recording at 1 ns before,
    // transcribing with one upload at the instant itself, with the HUD hidden and the timeout task
    // gone.
    record();
    sim.loop.advance(600s - 1ns);
    EXPECT_EQ(delegate->phase(), P::recording);
    EXPECT_TRUE(sim.transcriber.calls.empty());
    sim.loop.advance(1ns);
    EXPECT_EQ(delegate->phase(), P::transcribing);
    EXPECT_EQ(sim.transcriber.calls.size(), 1u);
    EXPECT_FALSE(sim.hud->visible);
    EXPECT_FALSE(delegate->timeoutTask());
}

// The first recording starts at t = 0 and stops at 100 s. The return to idle brings t to 102 s,
// and 8 s more to 110 s. An old timer would fire at 600 s, inside the 599 s advance to 709 s. The
// new limit fires at 710 s, which is 110 s plus 600 s.
TEST_F(Controller, LimitOfAnEarlierSessionNeverStopsALaterOne) {
    record();
    sim.loop.advance(100s);
    click();
    sim.transcriber.complete(0, std::string("one"));
    sim.loop.advance(2s);
    sim.loop.advance(8s);
    record();                // at t = 110 s
    sim.loop.advance(599s);  // the first limit would have fired at t = 600 s
    EXPECT_EQ(delegate->phase(), P::recording);
    EXPECT_EQ(sim.transcriber.calls.size(), 1u);
    sim.loop.advance(1s);
    EXPECT_EQ(delegate->phase(), P::transcribing);
}

// Both outcomes leave done or error at exactly two seconds: still there at 2 s minus 1 ns, idle
// with an empty message at 2 s.
TEST_F(Controller, DoneAndErrorReturnToIdleAfterTwoSeconds) {
    for (bool succeed : {true, false}) {
        const auto upload = recordAndStop();
        if (succeed) {
            sim.transcriber.complete(upload, std::string("x"));
        } else {
            sim.transcriber.complete(upload, Error{PlatformError{"The data is not valid JSON."}});
        }
        sim.loop.runUntilIdle();
        const P outcome = succeed ? P::done : P::error;
        ASSERT_EQ(delegate->phase(), outcome);
        sim.loop.advance(2s - 1ns);
        EXPECT_EQ(delegate->phase(), outcome);
        sim.loop.advance(1ns);
        EXPECT_EQ(delegate->phase(), P::idle);
        EXPECT_EQ(delegate->message(), "");
    }
}

// Showing the new phase takes time in which the user is already speaking: when the permission
// is known and the settings will do, the microphone is open before the phase is shown, and the
// settings are read once. Otherwise it opens only once the checks have passed, or never.
TEST(ControllerMicrophone, OpensBeforeThePhaseShowsOnlyWhenTheChecksCanOnlyPass) {
    // Each case sets up the fakes, says whether "recorder.prepare" must already be logged when
    // preparing is shown, and says whether the dictation must end up recording.
    struct Case {
        const char* name;
        std::function<void(sim::SimPlatform&)> arrange;
        bool openBeforeShown;
        bool recording;
    };
    const Case cases[] = {
        {"granted, settings that will do", [](auto&) {}, true, true},
        {"a permission still to be asked",
         [](auto& s) { s.microphone.permission = RecordPermission::undetermined; }, false, true},
        {"denied", [](auto& s) { s.microphone.permission = RecordPermission::denied; }, false,
         false},
        {"settings that will not do",
         [](auto& s) { s.settings.configurationResult = PlimError::invalidEndpoint(); }, false,
         false},
    };
    // No fixture: each case builds its own SimPlatform and delegate, so logs and files never carry
    // over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimPlatform sim;
        c.arrange(sim);
        auto delegate = sim.makeDelegate();
        std::optional<bool> openWhenShown;
        // The callback samples the log at the moment preparing is announced. A denied start that
        // never announces preparing leaves openWhenShown empty, which the case expects.
        delegate->onPhaseChange([&](DictationPhase phase) {
            if (phase == DictationPhase::preparing)
                openWhenShown = std::count(sim.log.begin(), sim.log.end(), "recorder.prepare") > 0;
        });
        delegate->toggleDictation();
        EXPECT_EQ(openWhenShown, c.openBeforeShown);
        sim.loop.runUntilIdle();
        // Answers yes to a prompt if one is open, so the undetermined case can go on to record.
        if (!sim.microphone.pending.empty()) sim.microphone.answer(true);
        sim.loop.runUntilIdle();
        EXPECT_EQ(delegate->phase() == DictationPhase::recording, c.recording);
        // The microphone is prepared exactly once when recording follows, and never on a path that
        // fails.
        EXPECT_EQ(std::count(sim.log.begin(), sim.log.end(), "recorder.prepare"),
                  c.recording ? 1 : 0);
        // The settings are read at most once per dictation, whether or not the microphone opened
        // early.
        EXPECT_LE(std::count(sim.log.begin(), sim.log.end(), "configuration"), 1);
        EXPECT_TRUE(c.recording || sim.temporaryFiles().empty());
    }
}

// A click while the prompt is open returns to idle at once. The later yes starts nothing, and the
// configuration is never read, since it waits behind the prompt.
TEST_F(Controller, ClickDuringThePromptCancelsAndALateAnswerDoesNothing) {
    sim.microphone.permission = RecordPermission::undetermined;
    click();
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), P::preparing);
    click();
    EXPECT_EQ(delegate->phase(), P::idle);
    sim.microphone.answer(true);
    sim.loop.advance(10s);
    EXPECT_EQ(delegate->phase(), P::idle);
    EXPECT_EQ(delegate->message(), "");
    EXPECT_EQ(sim.recorder.starts, 0);
    EXPECT_FALSE(occurred("configuration"));
}

// Start, cancel and start again leave two prompts open. The first answer belongs to the cancelled
// preparation and starts nothing. The second belongs to the live one and starts recording once.
TEST_F(Controller, ThreeClicksDuringThePromptLeaveOnlyTheLastPreparation) {
    sim.microphone.permission = RecordPermission::undetermined;
    click();
    sim.loop.runUntilIdle();
    click();
    click();
    sim.loop.runUntilIdle();
    ASSERT_EQ(sim.microphone.pending.size(), 2u) << "the new preparation asks again";
    sim.microphone.answer(true);  // the cancelled one
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), P::preparing);
    EXPECT_EQ(sim.recorder.starts, 0);
    sim.microphone.answer(true);
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), P::recording);
    EXPECT_EQ(sim.recorder.starts, 1);
}

// A refused prompt and a denied permission both end in error with the denied flag set. Only the
// first asks, so requestRecordPermission is logged once in all.
TEST_F(Controller, RefusedPromptAndDeniedPermission) {
    sim.microphone.permission = RecordPermission::undetermined;
    click();
    sim.loop.runUntilIdle();
    sim.microphone.answer(false);
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), P::error);
    EXPECT_TRUE(delegate->microphonePermissionDenied());

    // Denied answers at once, without a prompt.
    sim.loop.advance(2s);
    sim.microphone.permission = RecordPermission::denied;
    click();
    EXPECT_FALSE(delegate->microphonePermissionDenied()) << "a new dictation clears the flag";
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), P::error);
    EXPECT_TRUE(delegate->microphonePermissionDenied());
    EXPECT_EQ(std::count(sim.log.begin(), sim.log.end(), "requestRecordPermission"), 1);
}

// ---- a token locked away in the secret store

TEST_F(Controller, ALockedTokenWaitsForTheUnlockPromptWithoutHoldingTheMainLoop) {
    // With the token locked, preparation waits on the unlock prompt after the configuration check
    // and before the token read. Answering it resumes the chain in the logged order.
    sim.settings.tokenLocked = true;
    click();
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), P::preparing);
    ASSERT_EQ(sim.settings.unlockPrompts.size(), 1u);
    // The endpoint is checked before the prompt; nothing after it happens yet.
    EXPECT_TRUE(occurred("configuration"));
    EXPECT_FALSE(occurred("token"));
    EXPECT_FALSE(occurred("capture"));
    EXPECT_EQ(sim.recorder.starts, 0);
    EXPECT_TRUE(sim.temporaryFiles().empty());

    sim.settings.answerUnlock();
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), P::recording);
    ASSERT_TRUE(delegate->session());
    EXPECT_EQ(delegate->session()->token, "tok");
    // The log from the unlock onward. Earlier entries belong to the checks made before the prompt.
    const std::vector<std::string> order(std::find(sim.log.begin(), sim.log.end(), "unlockToken"),
                                         sim.log.end());
    // The microphone, closed while the prompt was open, opens again once it is answered.
    EXPECT_EQ(order, (std::vector<std::string>{"unlockToken", "recorder.prepare", "token",
                                               "requestAccessibilityTrust", "capture",
                                               "recorder.start", "hud.show"}));
    // The recorder writes to the session's own file.
    EXPECT_EQ(sim.recorder.lastFile, delegate->session()->fileURL);
}

// A dismissed prompt reports the store's error and skips the token read. The store stays locked,
// so the next dictation prompts again; unlockPrompts holds only the prompts still open.
TEST_F(Controller, ADismissedUnlockPromptEndsInTheKeychainErrorAndTheNextDictationAsksAgain) {
    sim.settings.tokenLocked = true;
    click();
    sim.loop.runUntilIdle();
    sim.settings.answerUnlock(sim::keychainError(-25308));
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), P::error);
    EXPECT_EQ(sim.statusItem.toolTip, "Plim: Keychain error -25308.");
    EXPECT_FALSE(occurred("token"));
    expectNothingLeft();

    sim.loop.advance(2s);
    click();
    sim.loop.runUntilIdle();
    ASSERT_EQ(sim.settings.unlockPrompts.size(), 1u) << "still locked: the prompt comes again";
    sim.settings.answerUnlock();
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), P::recording);
}

// A click during the unlock prompt returns to idle at once. The answer still unlocks the store,
// but starts nothing, and the next dictation reads the token without prompting.
TEST_F(Controller, AClickDuringTheUnlockPromptEndsTheDictationAndTheLateAnswerStartsNothing) {
    sim.settings.tokenLocked = true;
    click();
    sim.loop.runUntilIdle();
    ASSERT_EQ(sim.settings.unlockPrompts.size(), 1u);
    click();
    EXPECT_EQ(delegate->phase(), P::idle);
    expectNothingLeft();
    sim.settings.answerUnlock();
    sim.loop.advance(10s);
    EXPECT_EQ(delegate->phase(), P::idle);
    EXPECT_EQ(sim.recorder.starts, 0);
    EXPECT_FALSE(occurred("token"));

    // Unlocked by that answer: the next dictation asks nothing.
    record();
    EXPECT_TRUE(sim.settings.unlockPrompts.empty());
}

// ---- a secret store that answers late (a keyring daemon stopped: 25 s per request)

TEST_F(Controller, ALateTokenAnswerKeepsTheLoopTurningAndTheDictationGoesOnOnceItComes) {
    // Each secret-store request takes 25 s. At 1 s the lock check is still out, and a posted task
    // still runs, so the main loop is not blocked. At 25 s the lock check answers and the read
    // goes out. At 50 s the read answers and recording starts.
    sim.settings.tokenDelay = 25s;
    click();
    sim.loop.advance(1s);
    EXPECT_EQ(delegate->phase(), P::preparing);
    EXPECT_FALSE(occurred("token")) << "the lock check is still out";
    bool served = false;
    sim.loop.post([&] { served = true; });
    sim.loop.runUntilIdle();
    EXPECT_TRUE(served) << "the main loop waited for the keyring";

    sim.loop.advance(24s);  // the lock check answers; the read goes out
    EXPECT_TRUE(occurred("token"));
    EXPECT_EQ(delegate->phase(), P::preparing);
    EXPECT_FALSE(occurred("capture"));
    sim.loop.advance(25s);
    EXPECT_EQ(delegate->phase(), P::recording);
    ASSERT_TRUE(delegate->session());
    EXPECT_EQ(delegate->session()->token, "tok");
    const std::vector<std::string> order(std::find(sim.log.begin(), sim.log.end(), "configuration"),
                                         sim.log.end());
    EXPECT_EQ(order, (std::vector<std::string>{"configuration", "recorder.prepare", "token",
                                               "requestAccessibilityTrust", "capture",
                                               "recorder.start", "hud.show"}));
}

// Every way to end a dictation while the token read is out ends it at once; the late answer
// starts nothing and leaves no file.
TEST_F(Controller, EndingADictationWhileTheTokenReadIsOutHoldsWhenTheAnswerComes) {
    // Each ending runs while the token read is out. The terminates flag says whether the program
    // ends instead of returning to idle.
    struct Case {
        const char* name;
        std::function<void(AppDelegate&)> end;
        bool terminates;
    };
    const std::vector<Case> cases = {
        {"cancel", [](AppDelegate& d) { d.cancelDictation(); }, false},
        {"a second click", [](AppDelegate& d) { d.toggleDictation(); }, false},
        {"quit", [](AppDelegate& d) { d.quit(); }, true},
        {"end of the session", [](AppDelegate& d) { d.endSession(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh platform per case, so the fixture's sim goes unused here.
        sim::SimPlatform platform;
        auto app = platform.makeDelegate();
        platform.settings.tokenDelay = 25s;
        app->startDictation();
        // The lock check answered at 25 s, so one token read is out; it would answer at 50 s.
        platform.loop.advance(26s);  // the lock check has answered; the read is out
        ASSERT_EQ(platform.settings.tokenReads.size(), 1u);
        ASSERT_EQ(app->phase(), P::preparing);

        c.end(*app);
        // Served at once: back at rest, or the program ends.
        if (c.terminates) {
            EXPECT_TRUE(platform.application.terminated);
        } else {
            EXPECT_EQ(app->phase(), P::idle);
        }
        const P phaseAfterEnd = app->phase();
        // The read's stop token is requested, so the store is told its answer is no longer wanted.
        EXPECT_TRUE(platform.settings.tokenReads[0].stop_requested())
            << "the store is told to send nothing more";

        // 60 s takes the clock past the read's answer. Phase, recorder, HUD, session, files and
        // kept recordings must all be unchanged by it.
        platform.loop.advance(60s);
        EXPECT_EQ(app->phase(), phaseAfterEnd);
        EXPECT_EQ(platform.recorder.starts, 0);
        EXPECT_EQ(platform.hud->shows, 0);
        EXPECT_FALSE(app->session());
        EXPECT_TRUE(platform.temporaryFiles().empty());
        EXPECT_TRUE(platform.keptRecordings.list().empty());
        EXPECT_EQ(std::count(platform.log.begin(), platform.log.end(), "capture"), 0);
    }
}

// The first read goes out at 25 s and answers at 50 s. The cancel and new click at 26 s start a
// lock check that answers at 51 s. The first answer falls between them and is ignored. The second
// read then goes out and answers at 76 s with "second".
TEST_F(Controller, ACancelAndANewStartWhileTheFirstReadIsOutUseOnlyTheSecondAnswer) {
    sim.settings.tokenDelay = 25s;
    click();
    sim.loop.advance(26s);
    ASSERT_EQ(sim.settings.tokenReads.size(), 1u);
    delegate->cancelDictation();
    sim.settings.tokenResult = std::optional<std::string>("second");
    click();
    // The first read answers at 50 s, while the second dictation waits for its lock check.
    sim.loop.advance(25s);
    EXPECT_EQ(delegate->phase(), P::preparing);
    EXPECT_EQ(sim.recorder.starts, 0);
    ASSERT_EQ(sim.settings.tokenReads.size(), 2u);
    sim.loop.advance(25s);
    EXPECT_EQ(delegate->phase(), P::recording);
    EXPECT_EQ(sim.recorder.starts, 1);
    EXPECT_EQ(delegate->session()->token, "second");
}

// An invalid endpoint ends the dictation before any unlock prompt opens.
TEST_F(Controller, AnInvalidEndpointIsToldBeforeTheUnlockPromptIsShown) {
    sim.settings.tokenLocked = true;
    sim.settings.configurationResult = PlimError::invalidEndpoint();
    click();
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), P::error);
    EXPECT_TRUE(sim.settings.unlockPrompts.empty());
}

// Quitting mid-recording ends the program and deletes the file without uploading. Waiting 700 s,
// past the 600 s limit, shows no timer uploads it later.
TEST_F(Controller, QuitWhileRecordingDiscardsTheRecording) {
    record();
    const auto file = delegate->session()->fileURL;
    delegate->quit();
    EXPECT_TRUE(sim.application.terminated);
    EXPECT_FALSE(exists(file));
    EXPECT_TRUE(sim.transcriber.calls.empty());
    expectNothingLeft();
    sim.loop.advance(700s);
    EXPECT_TRUE(sim.transcriber.calls.empty());
}

// Quitting during the upload requests its stop token. An outcome that still arrives later inserts
// nothing and sets no message.
TEST_F(Controller, QuitDuringTranscribingCancelsTheUploadAndDropsItsOutcome) {
    const auto upload = recordAndStop();
    delegate->quit();
    EXPECT_TRUE(sim.transcriber.calls[upload].stop.stop_requested());
    expectNothingLeft();
    sim.transcriber.complete(upload, std::string("too late"));
    sim.loop.runUntilIdle();
    EXPECT_TRUE(sim.focus.inserted.empty());
    EXPECT_EQ(delegate->message(), "");
}

// The delegate is dropped with a prompt open. Its tasks must not keep it alive, and neither the
// answer nor the 700 s that follow may start a recording.
TEST_F(Controller, TasksEndQuietlyWhenTheDelegateIsGone) {
    sim.microphone.permission = RecordPermission::undetermined;
    click();
    sim.loop.runUntilIdle();
    std::weak_ptr<AppDelegate> weak = delegate;
    delegate.reset();
    EXPECT_TRUE(weak.expired()) << "no task keeps the delegate alive";
    sim.microphone.answer(true);
    sim.loop.advance(700s);
    EXPECT_EQ(sim.recorder.starts, 0);
}

// The HUD is made on first use and reused by the second dictation. Copies of its level and stop
// providers must survive the delegate: level reads 0.0 and stop does nothing.
TEST_F(Controller, HudIsMadeOnceAndItsProvidersLetGoOfTheDelegate) {
    record();
    click();
    sim.transcriber.complete(0, std::string("a"));
    sim.loop.advance(2s);
    record();
    EXPECT_EQ(sim.hud->created, 1);
    auto level = sim.hud->level;
    auto stop = sim.hud->onStop;
    delegate.reset();
    EXPECT_EQ(level(), 0.0);
    stop();  // nothing to stop, and no crash
}

// ---- a recording cut short

// The microphone went away mid-recording (a headset that dropped): the file holds what was heard
// until then, and it goes where the dictation was heading, with a word on why it ended early.
struct InterruptedRow {
    // Each row sets auto-insert, the upload outcome after the interruption, the expected phase and
    // full message, and whether the recording is kept.
    const char* name;
    bool autoInsert;
    // Either the transcript text or an Error, passed as-is to complete.
    Result<std::string, Error> outcome;
    P phase;
    std::string message;
    bool kept = false;
};

void PrintTo(const InterruptedRow& row, std::ostream* out) {
    *out << row.name;
}

class ControllerInterrupted : public Controller,
                              public ::testing::WithParamInterface<InterruptedRow> {};

// Prefix every row's message shares, built from the reason passed to interrupt below.
const std::string cutShort = "The recording stopped early: the microphone was removed.";

// After 7 s the microphone goes away. The controller moves to transcribing at once and uploads the
// same file, without the HUD or the limit timer.
TEST_P(ControllerInterrupted, WhatWasHeardIsTranscribed) {
    const InterruptedRow& row = GetParam();
    sim.settings.autoInsertValue = row.autoInsert;
    record();
    const auto file = delegate->session()->fileURL;
    sim.loop.advance(7s);
    sim.recorder.interrupt("the microphone was removed.");
    EXPECT_EQ(delegate->phase(), P::transcribing);
    EXPECT_EQ(sim.statusItem.toolTip, "Plim: Transcribing");
    ASSERT_EQ(sim.transcriber.calls.size(), 1u);
    EXPECT_EQ(sim.transcriber.calls[0].fileURL, file);
    EXPECT_TRUE(sim.transcriber.calls[0].fileExisted);
    EXPECT_FALSE(sim.hud->visible);
    EXPECT_FALSE(delegate->timeoutTask());

    sim.transcriber.complete(0, row.outcome);
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), row.phase);
    EXPECT_EQ(delegate->message(), row.message);
    EXPECT_EQ(sim.focus.inserted.size(), row.autoInsert && row.phase == P::done ? 1u : 0u);
    expectNothingLeft();
    const auto kept = sim.keptRecordings.list();
    ASSERT_EQ(kept.size(), row.kept ? 1u : 0u);
    if (row.kept) {
        // The kept length is the 7 s recorded before the interruption.
        EXPECT_EQ(kept[0].facts.length, 7s);
    }
    sim.loop.advance(AppDelegate::resetDelay);
    EXPECT_EQ(delegate->phase(), P::idle);
    EXPECT_EQ(delegate->message(), "");

    // The next dictation starts afresh.
    recordAndStop();
    // The next dictation's upload is index 1. Its message carries no trace of the earlier
    // cut-short prefix.
    sim.transcriber.complete(1, std::string("next"));
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->message(), row.autoInsert ? "" : "Transcript copied.");
}

// The message is the cut-short sentence followed by the outcome's own. Only the transient failure
// keeps the recording, with the suffix.
const InterruptedRow interruptedTable[] = {
    {"Inserted", true, std::string("half a sentence"), P::done,
     cutShort + " What was heard until then was inserted."},
    {"Copied", false, std::string("half a sentence"), P::done, cutShort + " Transcript copied."},
    {"UploadFailsForNow", true, Error{PlimError::network("offline").asTransient()}, P::error,
     cutShort + " The transcription request failed: offline \u2014 recording kept", true},
    {"NothingHeard", true, Error{PlimError::emptyTranscript()}, P::error,
     cutShort + " No speech was transcribed."},
};

INSTANTIATE_TEST_SUITE_P(Table, ControllerInterrupted, ::testing::ValuesIn(interruptedTable),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- while the inserted transcript is being watched for

enum class WhileInserting { click, hudStop, stop, cancel, start, retry, quit, endSession };

// One event sent while an insertion's outcome is still pending, the beeps it must cause, and
// whether it ends the program.
struct InsertingRow {
    const char* name;
    WhileInserting event;
    int beeps;
    bool ends;
};

void PrintTo(const InsertingRow& row, std::ostream* out) {
    *out << row.name;
}

class ControllerInserting : public Controller, public ::testing::WithParamInterface<InsertingRow> {
protected:
    // Delivers the event. Stop, cancel, start, retry and quit go through perform with a
    // ControlCommand, and end of session goes straight to the delegate.
    void happen(WhileInserting event) {
        switch (event) {
            case WhileInserting::click:
                return click();
            case WhileInserting::hudStop:
                return sim.hud->onStop();
            case WhileInserting::stop:
                return perform(*delegate, ControlCommand::stop);
            case WhileInserting::cancel:
                return perform(*delegate, ControlCommand::cancel);
            case WhileInserting::start:
                return perform(*delegate, ControlCommand::start);
            case WhileInserting::retry:
                return perform(*delegate, ControlCommand::retry);
            case WhileInserting::quit:
                return perform(*delegate, ControlCommand::quit);
            case WhileInserting::endSession:
                return delegate->endSession();
        }
    }
};

// A paste whose outcome comes once the field shows the text: nothing may start, stop or be kept
// meanwhile, and once the program has ended, the late outcome changes nothing.
TEST_P(ControllerInserting, EventWhileTheOutcomeIsPending) {
    // A failing first dictation with a transient 503 keeps its recording, so a retry has something
    // to take.
    const InsertingRow& row = GetParam();
    // A kept recording, so that a retry has something to take.
    recordAndStop();
    sim.transcriber.complete(0, Error{PlimError::serverStatus(503).asTransient()});
    sim.loop.advance(AppDelegate::resetDelay);
    ASSERT_EQ(sim.keptRecordings.list().size(), 1u);

    // Insertion is deferred, so the phase stays transcribing after the transcript arrives, with
    // nothing else left open.
    sim.focus.deferInsertion = true;
    recordAndStop();
    sim.transcriber.complete(1, std::string("words"));
    sim.loop.runUntilIdle();
    ASSERT_TRUE(sim.focus.pendingInsertion);
    ASSERT_EQ(delegate->phase(), P::transcribing);
    expectNothingLeft();
    // Baselines taken here, so only the event's beeps and log entries count.
    const int beeps = sim.application.beeps;
    const auto log = sim.log.size();

    happen(row.event);
    sim.loop.runUntilIdle();
    EXPECT_EQ(sim.application.beeps - beeps, row.beeps);
    EXPECT_EQ(delegate->phase(), P::transcribing);
    EXPECT_EQ(sim.application.terminated, row.ends);
    EXPECT_EQ(sim.transcriber.calls.size(), 2u) << "nothing uploaded meanwhile";
    EXPECT_EQ(sim.recorder.starts, 2) << "nothing recorded meanwhile";
    EXPECT_EQ(sim.keptRecordings.list().size(), 1u);
    // keeps stays at one, so the pending insertion's session was not kept by anything the event
    // did.
    EXPECT_EQ(sim.keptRecordings.keeps, 1) << "nothing kept meanwhile";
    EXPECT_FALSE(std::count(sim.log.begin() + std::ptrdiff_t(log), sim.log.end(), "hud.show"));
    expectNothingLeft();

    // Saved so that after an ending event, the late outcome can be shown to leave the tooltip as
    // it was.
    const std::string toolTip = sim.statusItem.toolTip;
    sim.focus.completeInsertion();
    sim.loop.runUntilIdle();
    // After quit or end of session, the late outcome and the reset delay change neither phase nor
    // tooltip. Otherwise the outcome completes as done and returns to idle.
    if (row.ends) {
        sim.loop.advance(AppDelegate::resetDelay);
        EXPECT_EQ(delegate->phase(), P::transcribing) << "an outcome after the end";
        EXPECT_EQ(sim.statusItem.toolTip, toolTip);
    } else {
        EXPECT_EQ(delegate->phase(), P::done);
        EXPECT_EQ(delegate->message(), "");
        sim.loop.advance(AppDelegate::resetDelay);
        EXPECT_EQ(delegate->phase(), P::idle);
    }
    EXPECT_EQ(sim.focus.inserted, std::vector<std::string>{"words"});
}

// Only the click and the retry beep; every other event is silently refused. Quit and end of
// session end the program while the insertion is pending.
const InsertingRow insertingTable[] = {
    {"Click", WhileInserting::click, 1, false},
    {"PanelStop", WhileInserting::hudStop, 0, false},
    {"Stop", WhileInserting::stop, 0, false},
    {"Cancel", WhileInserting::cancel, 0, false},
    {"Start", WhileInserting::start, 0, false},
    {"Retry", WhileInserting::retry, 1, false},
    {"Quit", WhileInserting::quit, 0, true},
    {"EndOfSession", WhileInserting::endSession, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Table, ControllerInserting, ::testing::ValuesIn(insertingTable),
                         [](const auto& param) { return std::string(param.param.name); });

// The recording is removed before the stop, and the upload fails with a network error that is not
// marked transient. The cleanup must still end the session and reach error despite the missing
// file.
TEST_F(Controller, CleanupIgnoresAFileThatWasNeverCreated) {
    record();
    std::filesystem::remove(delegate->session()->fileURL);
    click();
    sim.transcriber.complete(0, Error{PlimError::network("offline")});
    sim.loop.runUntilIdle();
    EXPECT_FALSE(delegate->session());
    EXPECT_EQ(delegate->phase(), P::error);
}

}  // namespace
}  // namespace plim
