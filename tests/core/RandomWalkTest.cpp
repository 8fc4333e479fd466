// A seeded random walk over the dictation controller on the simulated platform: long sequences
// of user actions (clicks, the panel's stop, commands from the shortcut and the session bus,
// retries of kept recordings), platform answers, failures, pastes whose outcome comes later,
// late outcomes, time jumps, quit and the end of the session,
// with the state table's invariants checked after every event and no file left at the end.
//
// PLIM_WALK_SEQUENCES sets how many sequences run (2000 by default); PLIM_WALK_SEED replays one
// sequence, as printed when it fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/DictationControl.hpp"
#include "sim/SimPlatform.hpp"

namespace plim {
namespace {

using namespace std::chrono_literals;
using P = DictationPhase;

// Reads an unsigned decimal from the environment, and an unset or empty variable gives fallback.
// strtoull stops at the first non-digit and yields 0 for text with no digits.
std::uint64_t environmentNumber(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// Holds one simulated platform and one delegate driven by one seeded generator, so the same seed
// replays the same events. history_ names each event for the failure report, and failure_ keeps
// only the first broken invariant.
class Walk {
public:
    // random_ is seeded in the initializer list, and sim_ exists before the body makes the
    // delegate. enteredAt_ takes the loop time of every phase change for the reset deadline
    // checked in done and error.
    explicit Walk(std::uint64_t seed) : random_(seed) {
        delegate_ = sim_.makeDelegate();
        // Told of every change, also of a phase left and entered again within one event (a
        // retry from error that fails anew starts a fresh outcome with its own reset).
        delegate_->onPhaseChange([this](P) { enteredAt_ = sim_.loop.now(); });
    }

    // Runs `events` random events; the first broken invariant is returned with the events
    // that led to it. Empty when every check held.
    std::string run(int events) {
        // The loop stops at the first failure, or once quit or the end of the session has
        // terminated the simulated application.
        for (int i = 0; i < events && failure_.empty() && !sim_.application.terminated; ++i) {
            step();
            // Quit ends the program where it stands; finish() checks what it leaves.
            if (!sim_.application.terminated) check();
        }
        // finish runs only when every check so far held, so its own checks never hide an earlier
        // failure.
        if (failure_.empty()) finish();
        if (failure_.empty()) return {};
        std::ostringstream story;
        story << failure_ << "\nafter events:";
        for (const auto& event : history_) story << ' ' << event;
        return story.str();
    }

    // Counts every event, including a quit that finish adds, for the summary line.
    std::size_t eventsRun() const { return history_.size(); }

private:
    template <typename T>
    const T& pick(const std::vector<T>& choices) {
        // Uniform over all choices. The vector must not be empty, since size() - 1 is the upper
        // bound.
        return choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(random_)];
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

    // A random upload failure for outcome events: a network error, timeout, server status, empty
    // transcript, unreadable reply or platform error.
    Error someError() {
        return pick(
            std::vector<Error>{PlimError::network("reset by peer"), PlimError::requestTimedOut(),
                               PlimError::serverStatus(500), PlimError::emptyTranscript(),
                               PlimError::invalidResponse(),
                               PlatformError{"The transcription reply could not be read."}});
    }

    void click(ClickKind kind) {
        // A click is dropped while the status item has no action installed.
        if (sim_.statusItem.action) sim_.statusItem.action(kind);
    }

    void step() {
        // The table is rebuilt each step, and click and run appear twice so they are drawn twice
        // as often. Each lambda captures by reference and runs before step returns.
        const std::vector<std::pair<const char*, std::function<void()>>> events{
            {"click", [&] { click(ClickKind::leftMouseUp); }},
            {"click", [&] { click(ClickKind::leftMouseUp); }},
            {"click+run",
             [&] {
                 click(ClickKind::leftMouseUp);
                 sim_.loop.runUntilIdle();
             }},
            {"menu", [&] { click(ClickKind::rightMouseUp); }},
            {"hudStop",
             [&] {
                 if (sim_.hud->onStop) sim_.hud->onStop();
             }},
            {"run", [&] { sim_.loop.runUntilIdle(); }},
            {"run", [&] { sim_.loop.runUntilIdle(); }},
            {"permission.ask",
             [&] { sim_.microphone.permission = RecordPermission::undetermined; }},
            {"permission.grant", [&] { sim_.microphone.permission = RecordPermission::granted; }},
            {"permission.deny", [&] { sim_.microphone.permission = RecordPermission::denied; }},
            {"answer",
             [&] {
                 // Answers only a pending permission request, with a true answer 70% of the time.
                 if (!sim_.microphone.pending.empty()) sim_.microphone.answer(chance(0.7));
             }},
            {"keyring.lock", [&] { sim_.settings.tokenLocked = true; }},
            {"keyring.answer",
             [&] {
                 // Without a pending unlock prompt nothing happens. Otherwise 60% of answers
                 // unlock and the rest answer with a keychain error.
                 if (sim_.settings.unlockPrompts.empty()) return;
                 if (chance(0.6)) return sim_.settings.answerUnlock();
                 sim_.settings.answerUnlock(sim::keychainError(-25308));
             }},
            {"failNext",
             [&] {
                 // Sets one of eight failure conditions, drawn uniformly from 0 to 7, for later
                 // attempts to meet. heal undoes the settings and focus ones but not the
                 // recorder's.
                 switch (std::uniform_int_distribution(0, 7)(random_)) {
                     case 0:
                         sim_.settings.configurationResult = PlimError::invalidEndpoint();
                         break;
                     case 1:
                         sim_.settings.tokenResult = std::optional<std::string>();
                         break;
                     case 2:
                         sim_.settings.tokenResult = sim::keychainError(-25293);
                         break;
                     case 3:
                         sim_.focus.trusted = false;
                         break;
                     case 4:
                         sim_.focus.captureResult = AccessibilityError::noFocusedApplication();
                         break;
                     case 5:
                         sim_.recorder.failNextStart = RecorderError::unavailable();
                         // Half the failed starts also leave a file behind, so the file invariants
                         // see that case too.
                         sim_.recorder.leavesFileOnFailure = chance(0.5);
                         break;
                     case 6:
                         sim_.recorder.failNextStop = RecorderError::unfinished("disk full.");
                         break;
                     default:
                         sim_.focus.insertResult = InjectionResult::copied("Secure field.");
                 }
             }},
            {"heal",
             [&] {
                 // Restores working settings, a token and focus answers, and leaves any armed
                 // recorder failure as it is.
                 sim_.settings.configurationResult =
                     EndpointConfiguration{"https://api.example.test/v1", "m"};
                 sim_.settings.tokenResult = std::optional<std::string>("tok");
                 sim_.focus.trusted = true;
                 sim_.focus.captureResult = FocusTarget{4242, nullptr, nullptr};
                 sim_.focus.insertResult = InjectionResult::inserted();
             }},
            {"autoInsert", [&] { sim_.settings.autoInsertValue = !sim_.settings.autoInsertValue; }},
            {"outcome",
             [&] {
                 // Any upload, the current one or one long dropped, answers now.
                 const auto& calls = sim_.transcriber.calls;
                 if (calls.empty()) return;
                 // 70% of outcomes go to the newest upload and the rest to any earlier one, so
                 // answers to dropped uploads are exercised.
                 const std::size_t index = chance(0.7) ? calls.size() - 1
                                                       : std::uniform_int_distribution<std::size_t>(
                                                             0, calls.size() - 1)(random_);
                 if (chance(0.6)) {
                     // Transcripts with and without surrounding spaces.
                     sim_.transcriber.complete(index, std::string(chance(0.5) ? "hello" : " hi "));
                 } else {
                     sim_.transcriber.complete(index, someError());
                 }
             }},
            {"interrupt", [&] { sim_.recorder.interrupt("the microphone was removed."); }},
            // A paste whose outcome comes once the field shows the text, or at once.
            {"insert.defer", [&] { sim_.focus.deferInsertion = !sim_.focus.deferInsertion; }},
            {"insert.complete", [&] { sim_.focus.completeInsertion(); }},
            {"advance.small",
             [&] {
                 // Jumps of 1 to 1500 ms. The other advances jump exactly by the reset delay, by
                 // the recording limit, or by three hours.
                 sim_.loop.advance(
                     std::chrono::milliseconds(std::uniform_int_distribution(1, 1500)(random_)));
             }},
            {"advance.reset", [&] { sim_.loop.advance(AppDelegate::resetDelay); }},
            {"advance.limit", [&] { sim_.loop.advance(AppDelegate::recordingLimit); }},
            {"advance.long", [&] { sim_.loop.advance(std::chrono::hours(3)); }},
            {"settings", [&] { delegate_->openSettings(); }},
            // What the shortcut, `plim <command>` and the session bus ask for.
            {"control.toggle", [&] { perform(*delegate_, ControlCommand::toggle); }},
            {"control.start", [&] { perform(*delegate_, ControlCommand::start); }},
            {"control.stop", [&] { perform(*delegate_, ControlCommand::stop); }},
            {"control.cancel", [&] { perform(*delegate_, ControlCommand::cancel); }},
            {"control.retry", [&] { perform(*delegate_, ControlCommand::retry); }},
            {"copyLast", [&] { delegate_->copyLastTranscript(); }},
        };
        // Exactly one name goes into history_ per step: the drawn event's, or quit or endSession
        // when one replaces it.
        const auto& [name, event] =
            events[std::uniform_int_distribution<std::size_t>(0, events.size() - 1)(random_)];
        // Quit and the end of the session are rare, so most sequences run long.
        if (chance(0.004)) {
            // With chance 0.004 per step, about one step in 250 ends the program, split evenly
            // between the two ways. The drawn event is then not run.
            const bool sessionEnds = chance(0.5);
            history_.push_back(sessionEnds ? "endSession" : "quit");
            sessionEnds ? delegate_->endSession() : delegate_->quit();
            return;
        }
        history_.push_back(name);
        event();
    }

    // Only the first failure is kept, with the phase label appended, so the failures it causes
    // later do not bury it.
    void fail(const std::string& what) {
        if (failure_.empty())
            failure_ = what + " (phase " + std::string(label(delegate_->phase())) + ")";
    }
    void expect(bool holds, const char* what) {
        if (!holds) fail(what);
    }

    // The state table's invariants, for the phase the controller is in now.
    void check() {
        const P phase = delegate_->phase();
        const auto& session = delegate_->session();
        const auto files = sim_.temporaryFiles();
        const auto now = sim_.loop.now();

        // Notes the first check that sees a new session recording, with its id and the time, so
        // the limit is measured from this recording and not an earlier one.
        if (session && (!recordingSession_ || *recordingSession_ != session->id) &&
            phase == P::recording) {
            recordingSession_ = session->id;
            recordingSince_ = now;
        }

        expect(sim_.statusItem.toolTip == delegate_->toolTip(), "status item shows another text");
        expect(sim_.statusItem.symbolName == symbolName(phase), "status item shows another symbol");
        // Any temporary file must be the current session's, or the one the microphone opened while
        // preparing.
        expect(files.size() <= 1, "more than one temporary file");
        if (!files.empty()) {
            // The microphone opens while the dictation prepares, before there is a session.
            const bool opened = phase == P::preparing && sim_.recorder.prepared == files[0];
            expect((session && files[0] == session->fileURL) || opened,
                   "a temporary file without its session");
        }
        expect(!sim_.recorder.prepared || phase == P::preparing,
               "the microphone is open outside a dictation's preparation");

        const bool hasSession = session.has_value();
        const bool preparing = delegate_->preparationTask() != nullptr;
        const bool transcribing = delegate_->transcriptionTask() != nullptr;
        const bool limited = delegate_->timeoutTask() != nullptr;
        const bool hudShown = sim_.hud->visible;
        const bool recording = sim_.recorder.recording;
        // An empty message counts as silent. done may still carry the interruption or clipboard
        // sentence, which are checked below.
        const bool silent = delegate_->message().empty();
        // After an interruption, the outcome says why the recording ended early.
        const bool cutShort = delegate_->message().starts_with("The recording stopped early: ");
        const bool inserting = sim_.focus.pendingInsertion != nullptr;
        // This local expect shadows the member one, so each failure here also prints a snapshot of
        // the flags computed above.
        const auto expect = [&](bool holds, const char* what) {
            if (holds) return;
            std::ostringstream state;
            state << what << ": session " << hasSession << ", preparation " << preparing
                  << ", transcription " << transcribing << ", limit " << limited << ", HUD "
                  << hudShown << ", recorder " << recording << ", files " << files.size()
                  << ", message \"" << delegate_->message() << "\"";
            fail(state.str());
        };
        // Each phase has its allowed set. idle and preparing hold no session, recording holds
        // exactly one file and the limit task, and done and error need a pending reset.
        switch (phase) {
            case P::idle:
                expect(!hasSession && !preparing && !transcribing && !limited && !hudShown &&
                           !recording && silent,
                       "idle holds something");
                break;
            case P::preparing:
                expect(!hasSession && preparing && !transcribing && !limited && !hudShown &&
                           !recording && silent,
                       "preparing holds the wrong things");
                break;
            case P::recording:
                expect(hasSession && !preparing && !transcribing && limited && hudShown &&
                           recording && silent && files.size() == 1,
                       "recording holds the wrong things");
                // Measured from the first check that saw this session recording; reaching the
                // limit exactly is allowed.
                expect(now - recordingSince_ <= AppDelegate::recordingLimit,
                       "a recording outlived its limit");
                break;
            case P::transcribing: {
                // A retry uploads a kept recording: nothing of it is in the temporary folder.
                const auto kept = sim_.keptRecordings.list();
                // A retry's session points at a kept file, so the temporary folder is empty then,
                // while a fresh dictation has its one temporary file.
                const bool retry =
                    hasSession && std::any_of(kept.begin(), kept.end(), [&](const auto& k) {
                        return k.fileURL == session->fileURL;
                    });
                // The upload, or the paste of its transcript being watched.
                const bool uploading =
                    hasSession && transcribing && !inserting && files.size() == (retry ? 0u : 1u);
                // While a paste is watched, the session and upload are already gone and no file
                // remains.
                const bool pasting = !hasSession && !transcribing && inserting && files.empty();
                expect((uploading || pasting) && !preparing && !limited && !hudShown &&
                           !recording && silent,
                       "transcribing holds the wrong things");
                break;
            }
            case P::done:
            case P::error:
                expect(!hasSession && !preparing && !transcribing && !limited && !hudShown &&
                           !recording && files.empty(),
                       "a finished dictation left something behind");
                expect(delegate_->resetTask() != nullptr, "no reset pending");
                // enteredAt_ moves on every phase change, so the deadline counts from the latest
                // entry into done or error.
                expect(now - enteredAt_ <= AppDelegate::resetDelay, "done or error outlived reset");
                // An error must carry a message. done is silent, says the recording was cut short,
                // or says the transcript was copied.
                expect(phase == P::error
                           ? !silent
                           : silent || cutShort || delegate_->message() == "Transcript copied.",
                       "the message does not fit the phase");
                expect(!inserting, "an outcome on show while the paste is watched");
                break;
        }
    }

    // Quit, whatever the phase, leaves no file, nothing running and no task but the reset.
    void finish() {
        // When the walk already ended by quit or the end of the session, finish does not quit
        // again but still checks what was left.
        if (!sim_.application.terminated) {
            history_.push_back("quit");
            delegate_->quit();
        }
        sim_.loop.runUntilIdle();
        expect(sim_.application.terminated, "quit did not terminate");
        expect(sim_.temporaryFiles().empty(), "a temporary file outlived quit");
        expect(!delegate_->session() && !sim_.recorder.recording && !sim_.hud->visible,
               "quit left the dictation running");
        // Outcomes arriving after quit are dropped.
        for (std::size_t i = 0; i < sim_.transcriber.calls.size(); ++i)
            sim_.transcriber.complete(i, std::string("late"));
        const P phase = delegate_->phase();
        // A paste still pending is completed too, and the phase must not move.
        sim_.focus.completeInsertion();
        sim_.loop.runUntilIdle();
        expect(delegate_->phase() == phase, "a paste's outcome after quit changed the phase");
        // Advancing by the recording limit lets any leftover timer fire, and none may create a
        // file or session.
        sim_.loop.advance(AppDelegate::recordingLimit);
        expect(sim_.temporaryFiles().empty() && !delegate_->session(),
               "a late outcome after quit did something");
    }

    // Declared first so it is seeded before anything draws from it.
    std::mt19937_64 random_;
    sim::SimPlatform sim_;
    std::shared_ptr<AppDelegate> delegate_;
    std::vector<std::string> history_;
    std::string failure_;
    // Loop time of the last phase change, set by the onPhaseChange callback.
    Clock::time_point enteredAt_{};
    // Id and start time of the session being timed against recordingLimit.
    std::optional<Uuid> recordingSession_;
    Clock::time_point recordingSince_{};
};

// Each sequence uses a fixed base plus n as its seed unless PLIM_WALK_SEED sets one. The first
// failing sequence stops the test and prints its seed and history; a passing run prints the
// totals.
TEST(ControllerRandomWalk, EveryInvariantHoldsAfterEveryEvent) {
    // 0 means unset, which is also what strtoull gives for text without digits.
    const std::uint64_t only = environmentNumber("PLIM_WALK_SEED", 0);
    const std::uint64_t sequences = only ? 1 : environmentNumber("PLIM_WALK_SEQUENCES", 2000);
    std::uint64_t events = 0;
    for (std::uint64_t n = 0; n < sequences; ++n) {
        const std::uint64_t seed = only ? only : 0x5EED0000 + n;
        Walk walk(seed);
        // 150 events per sequence, fewer when quit or the end of the session comes first.
        const std::string failure = walk.run(150);
        events += walk.eventsRun();
        ASSERT_TRUE(failure.empty()) << "replay with PLIM_WALK_SEED=" << seed << "\n" << failure;
    }
    std::printf("%llu sequences, %llu events checked\n", static_cast<unsigned long long>(sequences),
                static_cast<unsigned long long>(events));
}

}  // namespace
}  // namespace plim
