/*
 * Drives the app delegate on the simulated platform to check when the settings window opens by
 * itself and when a failing click reports a configuration sentence. The FirstStart suite sets the
 * simulated token store's answer and lock state, then calls openSettingsWhileNoToken. It checks
 * that nothing opens before the loop runs, then counts opened windows and reads the notice. The
 * ConfigurationErrors fixture registers two callbacks in SetUp: one collects configuration
 * sentences and the other collects other unfinished outcomes. Its clickAndSettle sends a left
 * click and drains the loop, and tests wait out resetDelay between clicks so each click starts
 * from rest.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/SimPlatform.hpp"

// A new user is shown the settings: at the first start while no token is stored, and whenever
// a click fails on what only the settings can mend.

namespace plim {
namespace {

using namespace std::chrono_literals;

// One row of the table. name becomes the test's suffix and token is what the simulated store
// answers: a value, an empty optional, or an error. locked marks the keyring locked, and opens
// says whether exactly one settings window is expected.
struct StartCase {
    const char* name;
    Result<std::optional<std::string>, PlimError> token;
    bool locked;
    bool opens;
};

class FirstStart : public ::testing::TestWithParam<StartCase> {};

// Only the empty, unlocked answer opens a window. A stored token, a locked keyring or a read error
// leave the count at zero, and the early return skips the notice check for those rows.
TEST_P(FirstStart, OpensTheSettingsOnlyWhenTheStoreSaysNoTokenIsStored) {
    sim::SimPlatform sim;
    sim.settings.tokenResult = GetParam().token;
    sim.settings.tokenLocked = GetParam().locked;
    auto delegate = sim.makeDelegate();
    delegate->openSettingsWhileNoToken();
    EXPECT_EQ(sim.settingsWindowsOpened, 0) << "the store answers later, never inside the call";
    sim.loop.runUntilIdle();
    EXPECT_EQ(sim.settingsWindowsOpened, GetParam().opens ? 1 : 0);
    if (!GetParam().opens) return;
    // The delegate keeps the window it opened. Casting to the simulated window type exposes the
    // notice text that was set on it.
    const auto* window = dynamic_cast<sim::SimSettingsWindow*>(delegate->settingsWindow().get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->notice, AppDelegate::firstStartNotice);
}

// The name lambda turns each row's name into the parameter suffix of the test name, so the names
// must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Token, FirstStart,
    ::testing::Values(StartCase{"none", std::optional<std::string>(), false, true},
                      StartCase{"stored", std::optional<std::string>("tok"), false, false},
                      // A locked keyring may well hold one: unknown is no reason to open a window.
                      StartCase{"locked", std::optional<std::string>(), true, false},
                      StartCase{"unreadable",
                                PlimError::keychain(-1, "The Secret Service is not running."),
                                false, false}),
    [](const auto& param) { return std::string(param.param.name); });

// openSettingsWhileNoToken only decides once the loop runs, so the direct openSettings lands
// first. The expected count of one shows that the deferred decision adds no second window.
TEST(FirstStartWindow, AWindowTheUserOpenedMeanwhileIsNotJoinedByAnother) {
    sim::SimPlatform sim;
    sim.settings.tokenResult = std::optional<std::string>();
    auto delegate = sim.makeDelegate();
    delegate->openSettingsWhileNoToken();
    delegate->openSettings();
    sim.loop.runUntilIdle();
    EXPECT_EQ(sim.settingsWindowsOpened, 1);
}

class ConfigurationErrors : public ::testing::Test {
protected:
    void SetUp() override {
        delegate = sim.makeDelegate();
        // told collects what the configuration callback receives, so a test can tell which of the
        // two channels a failure took.
        delegate->onConfigurationError([this](const std::string& s) { told.push_back(s); });
        delegate->onUnfinishedOutcome([this](const std::string& s) { outcomes.push_back(s); });
    }
    // Sends a left mouse-up to the status item's action and drains the loop, so the deferred
    // settings lookup and its result land before the test looks.
    void clickAndSettle() {
        sim.statusItem.action(ClickKind::leftMouseUp);
        sim.loop.runUntilIdle();
    }

    sim::SimPlatform sim;
    std::shared_ptr<AppDelegate> delegate;
    std::vector<std::string> told;
    // What the other outcomes without the text in place told.
    std::vector<std::string> outcomes;
};

// An empty token makes the click report the token sentence, mirrored in the tooltip after the app
// prefix. Four endpoint and settings errors follow, each reported by its errorDescription, for
// five sentences in all and no recorder start.
TEST_F(ConfigurationErrors, AClickWithoutTokenOrWithABadEndpointIsToldWithItsSentence) {
    sim.settings.tokenResult = std::optional<std::string>();
    clickAndSettle();
    EXPECT_EQ(told, std::vector<std::string>{"Add a transcription token in Settings."});
    EXPECT_EQ(delegate->toolTip(), "Plim: Add a transcription token in Settings.");
    // Waiting resetDelay brings the delegate back to rest, so the next click starts a new attempt.
    sim.loop.advance(AppDelegate::resetDelay);

    for (const PlimError& error : {PlimError::insecureEndpoint(), PlimError::invalidEndpoint(),
                                   PlimError::invalidLanguage(), PlimError::vocabularyTooLong()}) {
        // The empty token set above still holds, yet told.back() must be the configuration error.
        // That means a bad configuration is what gets reported when both are wrong.
        sim.settings.configurationResult = error;
        clickAndSettle();
        EXPECT_EQ(told.back(), error.errorDescription());
        sim.loop.advance(AppDelegate::resetDelay);
    }
    EXPECT_EQ(told.size(), 5u);
    EXPECT_EQ(sim.recorder.starts, 0) << "a setting that cannot work let a recording start";
}

// A locked-keyring error, and then an untrusted focus with a token present, each end the click in
// failure. Neither reaches the configuration callback.
TEST_F(ConfigurationErrors, FailuresTheSettingsCannotMendAreNotTold) {
    sim.settings.tokenResult = PlimError::keychain(-1, "locked");
    clickAndSettle();
    sim.loop.advance(AppDelegate::resetDelay);
    sim.focus.trusted = false;
    sim.settings.tokenResult = std::optional<std::string>("tok");
    clickAndSettle();
    EXPECT_EQ(delegate->phase(), DictationPhase::error);
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(outcomes.size(), 2u) << "each is told as an outcome instead";
}

// Where the tray shows no tooltip, only what is told reaches the user: every dictation that
// does not end with its text in place, once, and nothing for one that does.
TEST_F(ConfigurationErrors, EveryOtherOutcomeWithoutTheTextInPlaceIsToldOnce) {
    // One full dictation: the first click must reach recording and the second stops it. The newest
    // transcriber call is then completed with the given text before the loop drains.
    const auto dictate = [this](const std::string& transcript) {
        clickAndSettle();
        ASSERT_EQ(delegate->phase(), DictationPhase::recording);
        clickAndSettle();
        // calls.size() - 1 is the upload this dictation just started; earlier indexes belong to
        // earlier dictations.
        sim.transcriber.complete(sim.transcriber.calls.size() - 1, std::string(transcript));
        sim.loop.runUntilIdle();
    };
    dictate("inserted");
    EXPECT_EQ(delegate->phase(), DictationPhase::done);
    EXPECT_TRUE(outcomes.empty());
    sim.loop.advance(AppDelegate::resetDelay);

    // A copied result puts the text on the clipboard instead of into the field. The phase becomes
    // error, and its sentence is the one outcome told.
    sim.focus.insertResult =
        InjectionResult::copied("Target focus changed; transcript was copied instead.");
    dictate("copied");
    EXPECT_EQ(delegate->phase(), DictationPhase::error);
    EXPECT_EQ(outcomes,
              std::vector<std::string>{"Target focus changed; transcript was copied instead."});
    sim.loop.advance(AppDelegate::resetDelay);

    sim.focus.insertResult = InjectionResult::inserted();
    clickAndSettle();
    clickAndSettle();
    // An empty-transcript failure is the second outcome, and the text told equals the message the
    // delegate shows; none of the three went to the configuration callback.
    sim.transcriber.complete(sim.transcriber.calls.size() - 1, Error{PlimError::emptyTranscript()});
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), DictationPhase::error);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes.back(), delegate->message());
    EXPECT_TRUE(told.empty());
}

}  // namespace
}  // namespace plim
