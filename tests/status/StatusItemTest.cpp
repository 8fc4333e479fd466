/*
 * Tests the status item and its menu against a simulated platform. The StatusArea fixture builds
 * an AppDelegate on a SimPlatform. Each click reaches the delegate through the action the delegate
 * installed on the item, carrying a ClickKind. Tests drain or advance the simulated loop before
 * checking the phase, the item's image and tooltip, the menu titles and the log of service calls.
 * Parameter tables pair a way of reaching a phase with what the item and menu must show there, and
 * list the ways a microphone refusal arises. Further tests cover which clicks open the menu,
 * quitting, and how permission answers are delivered.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "sim/SimPlatform.hpp"

namespace plim {
namespace {

using namespace std::chrono_literals;
using P = DictationPhase;

// The single character U+2026 that the Settings and microphone menu titles end with; titles are
// compared byte for byte, so three full stops would not match.
const std::string ellipsis = "\u2026";
// The whole message an error phase carries after a microphone refusal; the menu's first line shows
// it after the "Error: " prefix.
const std::string deniedText =
    "Microphone permission is denied. Enable Plim in System Settings > Privacy & Security > "
    "Microphone.";

class StatusArea : public ::testing::Test {
public:
    // The delegate is built after the sim exists with its defaults, so anything a test changes on
    // sim afterwards is read at the next action, not at launch; a test that must shape launch
    // itself builds its own SimPlatform.
    void SetUp() override { delegate = sim.makeDelegate(); }

    // Every click goes through the action the delegate put on the item; an ASSERT inside this
    // helper returns only from the helper, not from the calling test.
    void press(ClickKind click) {
        ASSERT_TRUE(sim.statusItem.action);
        sim.statusItem.action(click);
    }
    void leftClick() { press(ClickKind::leftMouseUp); }
    void rightClick() { press(ClickKind::rightMouseUp); }

    // One left click from idle, with the loop drained so the permission answer and the recorder
    // start run, must end in recording; later helpers rely on a live session.
    void record() {
        leftClick();
        sim.loop.runUntilIdle();
        ASSERT_EQ(delegate->phase(), P::recording);
    }
    // The second left click stops the recording and starts an upload; the newest transcriber call
    // is completed, so with one dictation so far the index is 1 - 1 = 0, and draining the loop
    // delivers the outcome to the delegate.
    void finishWith(Result<std::string, Error> outcome) {
        record();
        leftClick();
        sim.transcriber.complete(sim.transcriber.calls.size() - 1, std::move(outcome));
        sim.loop.runUntilIdle();
    }

    // Owns every simulated service the delegate talks to; tests read its log, item, loop,
    // microphone and transcriber directly.
    sim::SimPlatform sim;
    std::shared_ptr<AppDelegate> delegate;
};

// The item is already drawn as idle before the loop has run once, and draining the loop afterwards
// still logs no service call and shows no menu.
TEST_F(StatusArea, FirstLaunchShowsReadyAndAsksForNothing) {
    EXPECT_EQ(sim.statusItem.symbolName, "waveform.badge.mic");
    EXPECT_EQ(sim.statusItem.accessibilityDescription, "Plim Ready");
    EXPECT_EQ(sim.statusItem.toolTip, "Plim: Ready");
    EXPECT_TRUE(sim.statusItem.action);
    sim.loop.runUntilIdle();
    EXPECT_TRUE(sim.log.empty()) << "nothing is asked for at launch";
    EXPECT_EQ(sim.statusItem.menusShown, 0);
}

// Without a button the sim must be set before makeDelegate reads it, so this test skips the
// fixture; showMenu and renderStatus are called directly because no click can reach the delegate,
// and neither draws anything.
TEST(StatusAreaWithoutButton, NothingIsWiredDrawnOrShown) {
    sim::SimPlatform sim;
    sim.statusItem.buttonPresent = false;
    auto delegate = sim.makeDelegate();
    EXPECT_FALSE(sim.statusItem.action);
    EXPECT_EQ(sim.statusItem.symbolName, "");
    EXPECT_EQ(sim.statusItem.toolTip, "");
    delegate->showMenu();
    EXPECT_EQ(sim.statusItem.menusShown, 0);
    delegate->renderStatus();
    EXPECT_EQ(sim.statusItem.toolTip, "");
}

// ---- what the item and its menu show in each phase, and that opening the menu changes nothing

class StatusLooks;

// One row per phase: reach drives a fresh delegate into that phase, and the other fields are what
// the item and the menu's first line must show there.
struct LookRow {
    const char* name;
    // A pointer to a StatusLooks member, which is why the class is declared first; the test calls
    // it through this with ->*.
    void (StatusLooks::*reach)();
    P phase;
    const char* symbol;
    std::string toolTip;
    std::string statusLine;
    // After a transcript the menu offers it again.
    bool offersLastTranscript = false;
};

// Lets gtest print a row by its name in failure output instead of dumping its bytes.
void PrintTo(const LookRow& row, std::ostream* out) {
    *out << row.name;
}

// Each helper leaves the delegate in one phase; record is inherited from StatusArea, and its
// pointer converts to a StatusLooks member pointer for the table.
class StatusLooks : public StatusArea, public ::testing::WithParamInterface<LookRow> {
public:
    void idle() {}
    // With an undetermined permission the click opens a prompt that nobody answers, so the
    // delegate stays in preparing.
    void preparing() {
        sim.microphone.permission = RecordPermission::undetermined;
        leftClick();
        sim.loop.runUntilIdle();
    }
    // The stopping click is not followed by a loop drain or a completed transcriber call, so the
    // upload stays pending in transcribing.
    void transcribing() {
        record();
        leftClick();
    }
    void doneAfterInsert() { finishWith(std::string("hello")); }
    // With auto-insert off the transcript is copied instead, which changes the done message shown
    // in the tooltip and status line.
    void doneAfterCopy() {
        sim.settings.autoInsertValue = false;
        finishWith(std::string("hello"));
    }
    // An empty token makes the very first click fail, giving the error phase with the token
    // message.
    void errorWithoutToken() {
        sim.settings.tokenResult = std::optional<std::string>();
        leftClick();
        sim.loop.runUntilIdle();
    }
    // The error clears itself after two seconds of simulated time, bringing the delegate back to
    // idle.
    void idleAfterAnError() {
        errorWithoutToken();
        sim.loop.advance(2s);
    }
};

// Snapshots the phase, message, session id, task presence and log length, right-clicks, then
// requires one more menu shown and every snapshot unchanged.
TEST_P(StatusLooks, ItemAndMenuTextsAndARightClickChangesNothing) {
    const LookRow& row = GetParam();
    (this->*row.reach)();
    ASSERT_EQ(delegate->phase(), row.phase);
    EXPECT_EQ(sim.statusItem.symbolName, row.symbol);
    EXPECT_EQ(sim.statusItem.accessibilityDescription, "Plim " + std::string(label(row.phase)));
    EXPECT_EQ(sim.statusItem.toolTip, row.toolTip);

    const std::string message = delegate->message();
    const auto session = delegate->session();
    const bool hadPreparation = delegate->preparationTask() != nullptr;
    const bool hadUpload = delegate->transcriptionTask() != nullptr;
    const std::size_t calls = sim.log.size();
    const int menusBefore = sim.statusItem.menusShown;

    rightClick();
    sim.loop.runUntilIdle();

    ASSERT_EQ(sim.statusItem.menusShown, menusBefore + 1);
    // The menu always has the status line, a separator, Settings and Quit; a kept transcript
    // inserts its copy entry at index 2, just before Settings.
    std::vector<std::string> titles{row.statusLine, "-", "Settings" + ellipsis, "Quit Plim"};
    if (row.offersLastTranscript) titles.insert(titles.begin() + 2, "Copy Last Transcript");
    EXPECT_EQ(sim.statusItem.menuTitles(), titles);
    // The first entry is the status line: disabled, with no action and no shortcut, so it can only
    // be read.
    const MenuItem& statusItem = sim.statusItem.menu.front();
    EXPECT_FALSE(statusItem.enabled);
    EXPECT_FALSE(statusItem.action);
    EXPECT_EQ(statusItem.keyEquivalent, "");

    EXPECT_EQ(delegate->phase(), row.phase);
    EXPECT_EQ(delegate->message(), message);
    EXPECT_EQ(sim.statusItem.toolTip, row.toolTip);
    EXPECT_EQ(delegate->session().has_value(), session.has_value());
    if (session) {
        EXPECT_EQ(delegate->session()->id, session->id);
    }
    EXPECT_EQ(delegate->preparationTask() != nullptr, hadPreparation);
    EXPECT_EQ(delegate->transcriptionTask() != nullptr, hadUpload);
    EXPECT_EQ(sim.log.size(), calls) << "a right click reaches no service, and never beeps";
}

// Only the two done rows offer the last transcript; the copy row differs from the insert row only
// in carrying its message in the tooltip and status line, and IdleAfterAnError shows the same as a
// fresh idle.
const LookRow lookTable[] = {
    {"Idle", &StatusLooks::idle, P::idle, "waveform.badge.mic", "Plim: Ready", "Ready"},
    {"Preparing", &StatusLooks::preparing, P::preparing, "waveform.badge.mic", "Plim: Preparing",
     "Preparing"},
    {"Recording", &StatusLooks::record, P::recording, "mic.and.signal.meter", "Plim: Recording",
     "Recording"},
    {"Transcribing", &StatusLooks::transcribing, P::transcribing, "waveform.circle",
     "Plim: Transcribing", "Transcribing"},
    {"DoneAfterInsert", &StatusLooks::doneAfterInsert, P::done, "checkmark.circle.fill",
     "Plim: Done", "Done", true},
    {"DoneAfterCopy", &StatusLooks::doneAfterCopy, P::done, "checkmark.circle.fill",
     "Plim: Transcript copied.", "Done: Transcript copied.", true},
    {"ErrorWithTheTokenMessage", &StatusLooks::errorWithoutToken, P::error,
     "exclamationmark.triangle.fill", "Plim: Add a transcription token in Settings.",
     "Error: Add a transcription token in Settings."},
    {"IdleAfterAnError", &StatusLooks::idleAfterAnError, P::idle, "waveform.badge.mic",
     "Plim: Ready", "Ready"},
};

// Names each instance after its row so a failure reads as the phase it concerns.
INSTANTIATE_TEST_SUITE_P(Phases, StatusLooks, ::testing::ValuesIn(lookTable),
                         [](const auto& param) { return std::string(param.param.name); });

// An idle menu has exactly four entries, with the separator at index 1 and the two enabled
// commands at 2 and 3.
TEST_F(StatusArea, MenuItemsCarryTheirShortcutsActionsAndOneEllipsisCharacter) {
    rightClick();
    const auto& menu = sim.statusItem.menu;
    ASSERT_EQ(menu.size(), 4u);
    EXPECT_EQ(menu[1].kind, MenuItem::Kind::separator);
    EXPECT_EQ(menu[2].keyEquivalent, ",");
    EXPECT_EQ(menu[3].keyEquivalent, "q");
    EXPECT_TRUE(menu[2].enabled && menu[3].enabled);
    // U+2026 is three bytes in UTF-8; three full stops would be a different title.
    EXPECT_EQ(menu[2].title, "Settings\xE2\x80\xA6");
    EXPECT_EQ(menu[2].title.find("..."), std::string::npos);
    // The simulated item records where the menu was placed; it must equal the button's height,
    // that is, directly under the button.
    EXPECT_DOUBLE_EQ(sim.statusItem.menuY, sim.statusItem.buttonHeight())
        << "the menu opens at the bottom edge of the button";

    // Choosing Settings opens one settings window and does not touch the dictation phase.
    sim.statusItem.choose("Settings" + ellipsis);
    EXPECT_EQ(sim.settingsWindowsOpened, 1);
    EXPECT_EQ(delegate->phase(), P::idle);
}

// ---- the microphone settings shortcut after a refused permission

struct RefusalRow {
    // Names the instance and its failure output.
    const char* name;
    RecordPermission permission;
    // Empty when the permission is already decided at the click; otherwise the answer given to the
    // prompt that click opens.
    std::optional<bool> promptAnswer;
};

void PrintTo(const RefusalRow& row, std::ostream* out) {
    *out << row.name;
}

class MicrophoneSettingsItem : public StatusArea, public ::testing::WithParamInterface<RefusalRow> {
protected:
    // Right-clicks and returns the titles; it also requires the published titles to match and the
    // change counter to have grown since the previous read, so each step of the test must have
    // announced a new menu.
    std::vector<std::string> menuNow() {
        rightClick();
        const auto titles = sim.statusItem.menuTitles();
        // A desktop that draws the menu itself is given the same items, and told of each phase.
        EXPECT_EQ(sim.statusItem.publishedTitles(), titles);
        EXPECT_GT(sim.statusItem.menuChanges, changesSeen);
        changesSeen = sim.statusItem.menuChanges;
        return titles;
    }

    // The change counter as of the last menuNow, starting at 0.
    int changesSeen = 0;
};

// Reaches the error from each kind of refusal, then follows the microphone settings entry through
// error, idle and the next start.
TEST_P(MicrophoneSettingsItem, AppearsAfterARefusalAndStaysUntilTheNextStart) {
    const RefusalRow& row = GetParam();
    sim.microphone.permission = row.permission;
    leftClick();
    sim.loop.runUntilIdle();
    // Only the prompt row passes through preparing; while the prompt is open nothing has been
    // refused, so the menu lacks the microphone entry.
    if (row.promptAnswer) {
        ASSERT_EQ(delegate->phase(), P::preparing);
        EXPECT_EQ(menuNow(),
                  (std::vector<std::string>{"Preparing", "-", "Settings" + ellipsis, "Quit Plim"}))
            << "nothing was refused yet";
        sim.microphone.answer(*row.promptAnswer);
        sim.loop.runUntilIdle();
    }
    // Every refusal ends in error, and the microphone entry sits between the separator and
    // Settings.
    ASSERT_EQ(delegate->phase(), P::error);
    const std::vector<std::string> inError{"Error: " + deniedText, "-",
                                           "Open Microphone Settings" + ellipsis,
                                           "Settings" + ellipsis, "Quit Plim"};
    EXPECT_EQ(menuNow(), inError);

    // Choosing the entry logs exactly one request to open the settings, while the denied flag and
    // the error phase remain.
    sim.statusItem.choose("Open Microphone Settings" + ellipsis);
    EXPECT_EQ(std::count(sim.log.begin(), sim.log.end(), "openMicrophoneSettings"), 1);
    EXPECT_TRUE(delegate->microphonePermissionDenied()) << "opening the settings clears nothing";
    EXPECT_EQ(delegate->phase(), P::error);

    // Two seconds later the error has cleared to idle, yet the entry stays because the refusal is
    // still remembered.
    sim.loop.advance(2s);
    ASSERT_EQ(delegate->phase(), P::idle);
    EXPECT_EQ(menuNow(),
              (std::vector<std::string>{"Ready", "-", "Open Microphone Settings" + ellipsis,
                                        "Settings" + ellipsis, "Quit Plim"}));

    // The next start clears it, whatever that dictation then meets.
    sim.microphone.permission = RecordPermission::granted;
    // The menu is read before the loop is drained: the start alone removes the entry, already in
    // preparing, and it stays gone once recording.
    leftClick();
    EXPECT_EQ(menuNow(),
              (std::vector<std::string>{"Preparing", "-", "Settings" + ellipsis, "Quit Plim"}));
    sim.loop.runUntilIdle();
    EXPECT_EQ(menuNow(),
              (std::vector<std::string>{"Recording", "-", "Settings" + ellipsis, "Quit Plim"}));
}

// Denied and other fail without a prompt; undetermined reaches the prompt, where the answer false
// refuses.
const RefusalRow refusalTable[] = {
    {"DeniedBefore", RecordPermission::denied, std::nullopt},
    {"RestrictedOrUnknown", RecordPermission::other, std::nullopt},
    {"RefusedAtThePrompt", RecordPermission::undetermined, false},
};

INSTANTIATE_TEST_SUITE_P(Refusals, MicrophoneSettingsItem, ::testing::ValuesIn(refusalTable),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- which events count as a click

TEST_F(StatusArea, OnlyARightMouseUpOpensTheMenu) {
    // The kind comes with the click: a left one acts on the phase, whatever came before it.
    for (int round = 0; round < 2; ++round) {
        // Without draining the loop, each first left click enters preparing and the second one
        // returns to idle; two rounds show the toggle repeats.
        leftClick();
        EXPECT_EQ(delegate->phase(), P::preparing);
        EXPECT_EQ(sim.statusItem.menusShown, 0);
        leftClick();
        EXPECT_EQ(delegate->phase(), P::idle);
    }
    // A right click only shows the menu, and the left click after it still starts a dictation from
    // idle.
    rightClick();
    EXPECT_EQ(sim.statusItem.menusShown, 1);
    leftClick();
    EXPECT_EQ(delegate->phase(), P::preparing) << "the menu's click is not remembered";
    rightClick();
    EXPECT_EQ(sim.statusItem.menusShown, 2);
    EXPECT_EQ(delegate->phase(), P::preparing) << "a right click changes nothing";
}

// ---- quitting from the menu

TEST_F(StatusArea, QuitInIdleTerminatesAtOnceWithNothingToCleanUp) {
    // The log is cleared after the menu opens, so it holds only what Quit does: stopping the
    // recorder, then terminating.
    rightClick();
    sim.log.clear();
    sim.statusItem.choose("Quit Plim");
    EXPECT_TRUE(sim.application.terminated);
    EXPECT_EQ(sim.log, (std::vector<std::string>{"recorder.stop", "terminate"}))
        << "the clean-up meets no HUD, task or file";
    EXPECT_EQ(delegate->phase(), P::idle);
    EXPECT_TRUE(sim.temporaryFiles().empty());
}

// Quitting mid-recording must delete the session's file and stop the recorder and HUD before
// terminating.
TEST_F(StatusArea, QuitWhileRecordingDiscardsTheRecordingAndSendsNothing) {
    record();
    const auto file = delegate->session()->fileURL;
    ASSERT_TRUE(exists(file));
    rightClick();
    EXPECT_EQ(delegate->phase(), P::recording) << "the menu itself stops nothing";
    sim.statusItem.choose("Quit Plim");
    EXPECT_TRUE(sim.application.terminated);
    EXPECT_FALSE(exists(file));
    EXPECT_TRUE(sim.temporaryFiles().empty());
    EXPECT_FALSE(sim.recorder.recording);
    EXPECT_FALSE(sim.hud->visible);
    EXPECT_FALSE(delegate->session());
    // Advancing past the recording limit gives any leftover timer its chance to fire; the
    // transcriber must still have no calls.
    sim.loop.advance(AppDelegate::recordingLimit + 1s);
    EXPECT_TRUE(sim.transcriber.calls.empty()) << "a discarded recording is never uploaded";
    // Searches for recorder.stop only after terminate, so finding none shows every stop came
    // before it.
    const auto terminate = std::find(sim.log.begin(), sim.log.end(), "terminate");
    EXPECT_EQ(std::find(terminate, sim.log.end(), "recorder.stop"), sim.log.end())
        << "clean-up comes before the end";
}

// ---- the microphone permission

TEST_F(StatusArea, UndeterminedPermissionStaysInPreparingUntilAnswered) {
    // An hour of simulated time passes with one prompt pending; the delegate stays in preparing
    // and the recorder never starts until the answer arrives.
    sim.microphone.permission = RecordPermission::undetermined;
    leftClick();
    sim.loop.runUntilIdle();
    sim.loop.advance(1h);
    EXPECT_EQ(delegate->phase(), P::preparing);
    EXPECT_EQ(sim.statusItem.toolTip, "Plim: Preparing");
    EXPECT_EQ(sim.statusItem.symbolName, "waveform.badge.mic");
    EXPECT_EQ(sim.microphone.pending.size(), 1u);
    EXPECT_EQ(sim.recorder.starts, 0);
    sim.microphone.answer(true);
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), P::recording);
}

// A decided permission and the answer microphoneAllowed must give for it.
struct PermissionRow {
    RecordPermission permission;
    bool expected;
};

// Checks that decided permissions are answered on the next loop turn, never inside the call, and
// that only an undetermined one prompts.
TEST_F(StatusArea, MicrophoneAllowedAnswersOnTheMainThreadAndPromptsOnlyWhenUndetermined) {
    const std::thread::id mainThread = std::this_thread::get_id();
    struct Answer {
        std::optional<bool> value;
        std::thread::id thread;
    };
    // Records both the answer and the thread it arrived on, so the test can tell that an answer
    // came from another thread.
    auto ask = [&](Answer& answer) {
        delegate->microphoneAllowed([&answer](bool allowed) {
            answer.value = allowed;
            answer.thread = std::this_thread::get_id();
        });
    };

    // Granted, denied and other are each answered only once the loop drains, and none of them adds
    // a pending prompt.
    for (const PermissionRow row : {PermissionRow{RecordPermission::granted, true},
                                    PermissionRow{RecordPermission::denied, false},
                                    PermissionRow{RecordPermission::other, false}}) {
        sim.microphone.permission = row.permission;
        Answer answer;
        ask(answer);
        EXPECT_FALSE(answer.value) << "never answered inside the call";
        sim.loop.runUntilIdle();
        EXPECT_EQ(answer.value, row.expected);
    }
    EXPECT_TRUE(sim.microphone.pending.empty()) << "no prompt unless undetermined";

    // With an undetermined permission each ask prompts again; the answer comes from another thread
    // but must reach the callback on the main thread after the drain, so two prompts are logged in
    // all.
    sim.microphone.permission = RecordPermission::undetermined;
    for (bool granted : {true, false}) {
        Answer answer;
        ask(answer);
        sim.loop.advance(10min);
        EXPECT_FALSE(answer.value) << "waits for the user";
        sim.microphone.answer(granted);  // delivered from another thread
        sim.loop.runUntilIdle();
        EXPECT_EQ(answer.value, granted);
        EXPECT_EQ(answer.thread, mainThread);
    }
    EXPECT_EQ(std::count(sim.log.begin(), sim.log.end(), "requestRecordPermission"), 2)
        << "no answer is cached";
}

}  // namespace
}  // namespace plim
