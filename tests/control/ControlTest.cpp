/*
 * Runs the dictation controller on the simulated platform, whose event loop, virtual clock,
 * microphone permission, recorder and transcriber the tests drive by hand. The Control fixture
 * creates the delegate, finishes launching and records each phase change it is told. enter()
 * reaches any phase through a fixed sequence of commands and simulated answers. A parameterised
 * table checks every command in every phase: the resulting phase, beeps, uploads and settings
 * windows. Other tests cover what a cancel cleans up, PushToTalk timing on the virtual clock,
 * settings and quit, and the stable phase names.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/DictationControl.hpp"
#include "app/PushToTalk.hpp"
#include "sim/SimPlatform.hpp"

// The commands other programs and the keyboard send, on the simulated platform: which phase
// each applies in, and what a cancel leaves behind.

namespace plim {
namespace {

using namespace std::chrono_literals;
using P = DictationPhase;
using C = ControlCommand;

class Control : public ::testing::Test {
protected:
    void SetUp() override {
        // The phase listener is registered after launch, so `told` holds only the changes that
        // tests cause.
        delegate = sim.makeDelegate();
        delegate->applicationDidFinishLaunching();
        delegate->onPhaseChange([this](P phase) { told.push_back(phase); });
    }

    void send(C command) {
        // Running the loop until idle lets every task the command queued finish before the test
        // checks anything.
        perform(*delegate, command);
        sim.loop.runUntilIdle();
    }

    void enter(P phase) {
        // With permission granted, a start goes straight to recording; undetermined leaves a
        // pending request, which holds the phase at preparing.
        sim.microphone.permission = RecordPermission::granted;
        switch (phase) {
            case P::idle:
                break;
            case P::preparing:
                sim.microphone.permission = RecordPermission::undetermined;
                send(C::start);
                break;
            case P::recording:
                send(C::start);
                break;
            case P::transcribing:
                send(C::start);
                send(C::stop);
                break;
            case P::done:
                send(C::start);
                send(C::stop);
                // Completing the latest call with text ends in done; the same call with an
                // empty-transcript error ends in error.
                sim.transcriber.complete(sim.transcriber.calls.size() - 1, std::string("now"));
                sim.loop.runUntilIdle();
                break;
            case P::error:
                send(C::start);
                send(C::stop);
                sim.transcriber.complete(sim.transcriber.calls.size() - 1,
                                         Error{PlimError::emptyTranscript()});
                sim.loop.runUntilIdle();
                break;
        }
        // An ASSERT in this helper returns only from enter(), so the calling test goes on.
        ASSERT_EQ(delegate->phase(), phase);
        // A start from idle stays in preparing, so the table sees where it went.
        sim.microphone.permission = RecordPermission::undetermined;
    }

    // After a dictation ends in idle, no session, temporary file, recording, visible HUD or
    // pending task remains.
    void expectNothingLeft() const {
        EXPECT_FALSE(delegate->session());
        EXPECT_TRUE(sim.temporaryFiles().empty());
        EXPECT_FALSE(sim.recorder.recording);
        EXPECT_FALSE(sim.hud->visible);
        EXPECT_FALSE(delegate->preparationTask());
        EXPECT_FALSE(delegate->transcriptionTask());
        EXPECT_FALSE(delegate->timeoutTask());
    }

    sim::SimPlatform sim;
    std::shared_ptr<AppDelegate> delegate;
    // Each phase change, in the order it was told.
    std::vector<P> told;
};

// ---- every command in every phase

struct CommandRow {
    P phase;
    C command;
    P expected;
    // How many times the command beeps; 0 unless a row says otherwise.
    int beeps = 0;
};

// Lets gtest name a failing row by its phase and the command's integer value.
void PrintTo(const CommandRow& row, std::ostream* out) {
    *out << controlName(row.phase) << " command " << static_cast<int>(row.command);
}

class ControlCommands : public Control, public ::testing::WithParamInterface<CommandRow> {};

TEST_P(ControlCommands, CommandInPhase) {
    const CommandRow row = GetParam();
    enter(row.phase);
    // Counts are taken after enter(), so only the command's own effect is compared.
    const auto uploads = sim.transcriber.calls.size();
    const int beeps = sim.application.beeps;
    const int windows = sim.settingsWindowsOpened;
    send(row.command);
    EXPECT_EQ(delegate->phase(), row.expected);
    EXPECT_EQ(sim.application.beeps - beeps, row.beeps);
    EXPECT_EQ(sim.settingsWindowsOpened, windows) << "only OpenSettings opens the window";
    // Only a stop or toggle during recording ends it in transcribing, and only then is one upload
    // expected.
    const bool stopped = row.phase == P::recording && row.expected == P::transcribing;
    EXPECT_EQ(sim.transcriber.calls.size(), uploads + (stopped ? 1 : 0));
    if (row.expected == P::idle) expectNothingLeft();
}

// Starts and toggles from idle end in preparing because enter() leaves permission undetermined. A
// toggle in transcribing, done or error beeps once and changes nothing; every other command that
// does not apply is silent.
const CommandRow commandTable[] = {
    {P::idle, C::toggle, P::preparing},
    {P::idle, C::start, P::preparing},
    {P::idle, C::stop, P::idle},
    {P::idle, C::cancel, P::idle},
    {P::preparing, C::toggle, P::idle},
    {P::preparing, C::start, P::preparing},
    {P::preparing, C::stop, P::preparing},
    {P::preparing, C::cancel, P::idle},
    {P::recording, C::toggle, P::transcribing},
    {P::recording, C::start, P::recording},
    {P::recording, C::stop, P::transcribing},
    {P::recording, C::cancel, P::idle},
    {P::transcribing, C::toggle, P::transcribing, 1},
    {P::transcribing, C::start, P::transcribing},
    {P::transcribing, C::stop, P::transcribing},
    {P::transcribing, C::cancel, P::transcribing},
    {P::done, C::toggle, P::done, 1},
    {P::done, C::start, P::done},
    {P::done, C::stop, P::done},
    {P::done, C::cancel, P::done},
    {P::error, C::toggle, P::error, 1},
    {P::error, C::start, P::error},
    {P::error, C::stop, P::error},
    {P::error, C::cancel, P::error},
};

// Instances are named by their row index in the table.
INSTANTIATE_TEST_SUITE_P(Table, ControlCommands, ::testing::ValuesIn(commandTable),
                         [](const auto& param) { return std::to_string(param.index); });

TEST_F(Control, ADoneOrErrorPhaseStillEndsInReadyAfterAStartThatDidNotApply) {
    // A start that does not apply must not cancel the pending return to Ready.
    for (const P phase : {P::done, P::error}) {
        enter(phase);
        send(C::start);
        sim.loop.advance(AppDelegate::resetDelay);
        EXPECT_EQ(delegate->phase(), P::idle) << controlName(phase);
        EXPECT_EQ(delegate->message(), "");
    }
}

// ---- cancel

TEST_F(Control, CancelWhileRecordingDeletesTheRecordingAndUploadsNothing) {
    enter(P::recording);
    // The recording's file exists on disk while the recording runs.
    const auto file = delegate->session()->fileURL;
    ASSERT_TRUE(exists(file));
    ASSERT_TRUE(sim.hud->visible);
    send(C::cancel);
    EXPECT_EQ(delegate->phase(), P::idle);
    EXPECT_EQ(delegate->message(), "") << "a cancel is no error";
    EXPECT_EQ(sim.statusItem.toolTip, "Plim: Ready");
    EXPECT_FALSE(exists(file));
    EXPECT_TRUE(sim.transcriber.calls.empty());
    expectNothingLeft();
    // Cancel reaches idle at once, without the result's pause.
    EXPECT_FALSE(delegate->resetTask()) << "idle at once, not after the result's pause";
    // Running the clock past the recording limit shows that the cancelled recording's limit cannot
    // fire an upload.
    sim.loop.advance(AppDelegate::recordingLimit);
    EXPECT_TRUE(sim.transcriber.calls.empty()) << "the limit of the cancelled recording is gone";

    // The next dictation starts afresh.
    sim.microphone.permission = RecordPermission::granted;
    send(C::toggle);
    EXPECT_EQ(delegate->phase(), P::recording);
    // The new dictation records to a different file.
    EXPECT_NE(delegate->session()->fileURL, file);
}

TEST_F(Control, CancelWhileAskingForTheMicrophoneIgnoresTheLaterAnswer) {
    enter(P::preparing);
    // Exactly one permission request is waiting to be answered.
    ASSERT_EQ(sim.microphone.pending.size(), 1u);
    send(C::cancel);
    EXPECT_EQ(delegate->phase(), P::idle);
    // The permission is granted only after the cancel; the answer must not start the recorder.
    sim.microphone.answer(true);
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), P::idle);
    EXPECT_EQ(sim.recorder.starts, 0);
    expectNothingLeft();
}

// ---- push-to-talk

class HoldToTalk : public Control {
protected:
    // The lambdas read delegate when called, so it is fine that SetUp assigns delegate after this
    // member is constructed.
    PushToTalk keys{sim.loop, [this] { return delegate->phase(); },
                    [this](C command) { perform(*delegate, command); }};

    // A press held for `held` of the virtual clock, then released.
    void hold(Clock::duration held) {
        // Runs the loop after the press and after the release, so each step's queued work is done.
        keys.press();
        sim.loop.runUntilIdle();
        sim.loop.advance(held);
        keys.release();
        sim.loop.runUntilIdle();
    }
};

TEST_F(HoldToTalk, AHoldDictatesAndATapIsNoDictation) {
    sim.microphone.permission = RecordPermission::granted;
    struct Row {
        Clock::duration held;
        P expected;
        std::size_t uploads;
    };
    // Just under the limit is a tap; at the limit, a dictation.
    for (const Row row :
         {Row{PushToTalk::tapLimit - 1ms, P::idle, 0},
          Row{PushToTalk::tapLimit, P::transcribing, 1}, Row{5s, P::transcribing, 1}}) {
        // Clearing the calls makes index 0 the row's own upload when it is completed below.
        sim.transcriber.calls.clear();
        told.clear();
        hold(row.held);
        EXPECT_EQ(delegate->phase(), row.expected) << row.held.count();
        EXPECT_EQ(sim.transcriber.calls.size(), row.uploads) << row.held.count();
        EXPECT_EQ(delegate->message(), "") << "a tap is no error";
        if (row.expected == P::idle) {
            expectNothingLeft();
            continue;
        }
        EXPECT_EQ(told, (std::vector<P>{P::preparing, P::recording, P::transcribing}));
        sim.transcriber.complete(0, std::string("words"));
        sim.loop.runUntilIdle();
        // After the reset delay the phase is idle again, so the next row starts fresh.
        sim.loop.advance(AppDelegate::resetDelay);
        ASSERT_EQ(delegate->phase(), P::idle);
    }
}

TEST_F(HoldToTalk, RepeatsReleasesBeforeTheRecordingAndOtherDictationsAreLeftAlone) {
    // Auto-repeat's further presses neither restart nor shorten the hold.
    sim.microphone.permission = RecordPermission::granted;
    // Pressed at 0 s, repeated at 1 s, released at 2 s: the hold counts from the first press, and
    // the dictation is sent.
    keys.press();
    sim.loop.advance(1s);
    keys.press();
    sim.loop.advance(1s);
    keys.release();
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), P::transcribing);
    EXPECT_EQ(sim.transcriber.calls.size(), 1u);
    // A release with no hold under way leaves the dictation alone.
    keys.release();
    EXPECT_EQ(delegate->phase(), P::transcribing) << "a second release does nothing";
    sim.transcriber.complete(0, std::string("words"));
    sim.loop.runUntilIdle();
    sim.loop.advance(AppDelegate::resetDelay);

    // Released while the microphone permission is still being asked: nothing was recorded.
    enter(P::preparing);
    send(C::cancel);
    keys.press();
    sim.loop.advance(2s);
    keys.release();
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), P::idle);
    expectNothingLeft();

    // A dictation the toggle started is not the key's to end.
    enter(P::recording);
    // The hold began while a recording was already running, so its release does not stop it.
    hold(2s);
    EXPECT_EQ(delegate->phase(), P::recording);
    send(C::cancel);

    // A release that never came (a lost desktop binding) does not lock the key out once the
    // dictation it began is over.
    sim.microphone.permission = RecordPermission::granted;
    // The press starts a dictation with granted permission, then a cancel ends it without any
    // release.
    keys.press();
    sim.loop.runUntilIdle();
    send(C::cancel);
    // The next press starts a new recording although the previous release never came.
    keys.press();
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), P::recording);
}

// ---- settings, quit, and the phase other programs watch

TEST_F(Control, OpenSettingsLeavesTheDictationAloneAndQuitEndsIt) {
    enter(P::recording);
    // Opening settings only counts a window; the recording goes on.
    send(C::openSettings);
    EXPECT_EQ(sim.settingsWindowsOpened, 1);
    EXPECT_EQ(delegate->phase(), P::recording);
    // Quitting terminates the application and drops the recording without uploading it.
    send(C::quit);
    EXPECT_TRUE(sim.application.terminated);
    EXPECT_TRUE(sim.transcriber.calls.empty());
    expectNothingLeft();
}

TEST_F(Control, EveryChangeOfPhaseIsToldWithItsStableName) {
    // One dictation through to done and the reset pause, then a toggle and a cancel; the told list
    // below lists each change once.
    send(C::start);
    send(C::stop);
    sim.transcriber.complete(0, std::string("words"));
    sim.loop.runUntilIdle();
    sim.loop.advance(AppDelegate::resetDelay);
    send(C::toggle);
    send(C::cancel);
    EXPECT_EQ(told, (std::vector<P>{P::preparing, P::recording, P::transcribing, P::done, P::idle,
                                    P::preparing, P::recording, P::idle}));
    std::vector<std::string_view> names;
    // The names follow the order of allDictationPhases; these are the words `plim status` prints.
    for (const P phase : allDictationPhases) names.push_back(controlName(phase));
    EXPECT_EQ(names, (std::vector<std::string_view>{"idle", "preparing", "recording",
                                                    "transcribing", "done", "error"}));
}

}  // namespace
}  // namespace plim
