// The settings form's behaviour over a real SettingsStore on the simulated defaults, secret
// store and login item, and the delegate's settings action.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "core/ApplicationIdentifier.hpp"
#include "settings/SettingsView.hpp"
#include "sim/SimLoginItem.hpp"
#include "sim/SimPlatform.hpp"
#include "sim/SimSecretStore.hpp"
#include "sim/SimUserDefaults.hpp"

namespace plim {
namespace {

using Stored = sim::SimDefaultsDomain::Stored;

class SettingsViewOnSim : public ::testing::Test {
protected:
    // A form as a toolkit would hold it: it counts its redraws and, like a bound check box,
    // takes its launch-at-login position from the form on each redraw.
    struct Form {
        explicit Form(SettingsStore& store, MainLoop& loop) : view(store, loop) {
            view.setOnChange([this] {
                ++redraws;
                launchAtLoginShown = view.launchAtLogin();
            });
        }
        SettingsView view;
        int redraws = 0;
        bool launchAtLoginShown = false;
    };

    std::unique_ptr<Form> shownForm() {
        auto form = std::make_unique<Form>(store, loop);
        form->view.appear();
        loop.runUntilIdle();
        return form;
    }

    void storeToken(const std::string& token) {
        secrets.items[{std::string(applicationIdentifier), SettingsStore::tokenAccount}] = token;
    }
    std::optional<std::string> storedToken() const {
        auto it =
            secrets.items.find({std::string(applicationIdentifier), SettingsStore::tokenAccount});
        if (it == secrets.items.end()) return std::nullopt;
        return it->second;
    }

    sim::SimMainLoop loop;
    sim::SimDefaultsDomain domain;
    sim::SimUserDefaults defaults{domain};
    sim::SimSecretStore secrets{loop};
    sim::SimLoginItem loginItem;
    SettingsStore store{defaults, secrets, loginItem};
};

TEST_F(SettingsViewOnSim, ANewFormIsEmptyUntilShownThenHoldsTheStoredToken) {
    storeToken(" t\xC3\xB6ken ");
    Form form(store, loop);
    EXPECT_EQ(form.view.token(), "");
    EXPECT_EQ(form.view.notice(), "");
    EXPECT_TRUE(secrets.calls.empty());

    form.view.appear();
    loop.runUntilIdle();
    EXPECT_EQ(form.view.token(), " t\xC3\xB6ken ");
    EXPECT_EQ(form.view.notice(), "");
    EXPECT_EQ(form.redraws, 1);
}

TEST_F(SettingsViewOnSim, NoTokenOrAFailedReadShowsAnEmptyFieldAndKeepsTheNotice) {
    auto form = shownForm();
    EXPECT_EQ(form->view.token(), "");

    form->view.setToken("typed");
    form->view.save();
    loop.runUntilIdle();
    ASSERT_EQ(form->view.notice(), "Saved.");

    secrets.copyStatus = secret_status::interactionNotAllowed;
    form->view.appear();
    loop.runUntilIdle();
    EXPECT_EQ(form->view.token(), "");
    EXPECT_EQ(form->view.notice(), "Saved.");
}

TEST_F(SettingsViewOnSim, ATokenThatCouldNotBeReadIsNotDeletedByTheNextSave) {
    storeToken("kept");
    secrets.copyStatus = secret_status::interactionNotAllowed;  // the keyring stayed locked
    auto form = shownForm();
    ASSERT_EQ(form->view.token(), "");
    secrets.copyStatus.reset();

    form->view.setModel("changed");
    form->view.save();
    loop.runUntilIdle();
    EXPECT_EQ(form->view.notice(), "Saved.");
    EXPECT_EQ(domain.values.at("model"), Stored(std::string("changed")));
    EXPECT_EQ(storedToken(), "kept") << "an empty field that stood for 'unknown' deleted it";

    // Typed over, it is the user's word again: even an empty field.
    form->view.setToken("new");
    form->view.setToken("");
    form->view.save();
    loop.runUntilIdle();
    EXPECT_EQ(storedToken(), std::nullopt);
}

TEST_F(SettingsViewOnSim, ALockedKeyringIsAskedWithoutWaitingAndTheFieldFillsOnceUnlocked) {
    storeToken("kept");
    secrets.locked = true;
    auto form = shownForm();
    EXPECT_EQ(form->view.token(), "");
    ASSERT_EQ(secrets.unlockPrompts.size(), 1u);
    EXPECT_EQ(std::count(secrets.calls.begin(), secrets.calls.end(), "copyMatching"), 0)
        << "a read now would wait for the prompt";
    // A save while the prompt is open keeps the token it could not show.
    form->view.save();
    loop.runUntilIdle();
    EXPECT_EQ(storedToken(), "kept");

    secrets.answerUnlock(true);
    loop.runUntilIdle();
    EXPECT_EQ(form->view.token(), "kept");

    // Dismissed: the field stays empty and the token stored.
    secrets.locked = true;
    form->view.appear();
    loop.runUntilIdle();
    secrets.answerUnlock(false);
    loop.runUntilIdle();
    EXPECT_EQ(form->view.token(), "");
    form->view.save();
    loop.runUntilIdle();
    EXPECT_EQ(storedToken(), "kept");

    // Typed over while the prompt is open: what the user typed stands.
    form->view.appear();
    loop.runUntilIdle();
    form->view.setToken("typed");
    secrets.answerUnlock(true);
    loop.runUntilIdle();
    EXPECT_EQ(form->view.token(), "typed");

    // An answer that comes after the window closed finds nothing to fill.
    secrets.locked = true;
    form->view.appear();
    loop.runUntilIdle();
    form.reset();
    secrets.answerUnlock(true);
    loop.runUntilIdle();
}

TEST_F(SettingsViewOnSim, ASaveIntoALockedKeyringAsksWithoutWaiting) {
    storeToken("old");
    auto form = shownForm();
    ASSERT_EQ(form->view.token(), "old");
    secrets.locked = true;

    form->view.setToken("new");
    form->view.save();
    form->view.save();
    loop.runUntilIdle();
    ASSERT_EQ(secrets.unlockPrompts.size(), 1u) << "one prompt at a time";
    EXPECT_EQ(std::count(secrets.calls.begin(), secrets.calls.end(), "update"), 0)
        << "a write now would wait for the prompt";
    secrets.answerUnlock(true);
    loop.runUntilIdle();
    EXPECT_EQ(storedToken(), "new");
    EXPECT_EQ(form->view.notice(), "Saved.");

    // Dismissed: the values are written, the token is not, and the notice says why.
    secrets.locked = true;
    form->view.setModel("changed");
    form->view.setToken("newer");
    form->view.save();
    loop.runUntilIdle();
    secrets.answerUnlock(false);
    loop.runUntilIdle();
    EXPECT_EQ(domain.values.at("model"), Stored(std::string("changed")));
    EXPECT_EQ(storedToken(), "new");
    EXPECT_EQ(form->view.notice(), "Keychain error -25308.");

    // The window closed before the password was typed: the save clicked still happens.
    form->view.save();
    loop.runUntilIdle();
    form.reset();
    secrets.answerUnlock(true);
    loop.runUntilIdle();
    EXPECT_EQ(storedToken(), "newer");
}

TEST_F(SettingsViewOnSim, TheFirstSaveIntoALockedKeyringLeavesTheFormLiveUntilThePromptIsAnswered) {
    secrets.locked = true;  // no item yet: nothing to unlock before the write, the add prompts
    auto form = shownForm();
    form->view.setToken("first");
    form->view.save();
    loop.runUntilIdle();
    ASSERT_EQ(secrets.unlockPrompts.size(), 1u);
    EXPECT_TRUE(form->view.saving());
    EXPECT_EQ(form->view.notice(), "");
    form->view.save();
    loop.runUntilIdle();
    EXPECT_EQ(secrets.unlockPrompts.size(), 1u) << "one save at a time";
    form->view.setModel("edited meanwhile");
    EXPECT_EQ(store.model(), "edited meanwhile");

    secrets.answerUnlock(true);
    loop.runUntilIdle();
    EXPECT_FALSE(form->view.saving());
    EXPECT_EQ(form->view.notice(), "Saved.");
    EXPECT_EQ(storedToken(), "first");

    // Dismissed: the values are saved, no token, and the notice says why.
    secrets.items.clear();
    secrets.locked = true;
    form->view.setModel("second model");
    form->view.save();
    loop.runUntilIdle();
    secrets.answerUnlock(false);
    loop.runUntilIdle();
    EXPECT_FALSE(form->view.saving());
    EXPECT_EQ(form->view.notice(), "Keychain error -25308.");
    EXPECT_EQ(domain.values.at("model"), Stored(std::string("second model")));
    EXPECT_EQ(storedToken(), std::nullopt);
}

TEST_F(SettingsViewOnSim, SavingAnEmptyTokenDeletesTheStoredOneAndSaysSaved) {
    storeToken("old");
    auto form = shownForm();
    ASSERT_EQ(form->view.token(), "old");

    form->view.setToken("");
    form->view.save();
    loop.runUntilIdle();
    EXPECT_EQ(form->view.notice(), "Saved.");
    EXPECT_EQ(storedToken(), std::nullopt);
    EXPECT_EQ(domain.values.at("baseURL"), Stored(std::string("https://api.openai.com/v1")));

    // The next dictation finds no token.
    sim::SimPlatform platform;
    auto delegate = platform.makeDelegate(store);
    delegate->startDictation();
    // The delegate turns the platform's loop, the store answers on the form's.
    for (int turn = 0; turn < 3; ++turn) {
        platform.loop.runUntilIdle();
        loop.runUntilIdle();
    }
    EXPECT_EQ(delegate->phase(), DictationPhase::error);
    EXPECT_EQ(delegate->message(), "Add a transcription token in Settings.");
}

TEST_F(SettingsViewOnSim, EverySaveShowsItsOutcomeAndTheFieldKeepsItsText) {
    auto form = shownForm();
    form->view.setToken("tok");
    form->view.save();
    loop.runUntilIdle();
    EXPECT_EQ(form->view.notice(), "Saved.");
    const int redrawsAfterFirst = form->redraws;

    form->view.save();
    loop.runUntilIdle();
    EXPECT_EQ(form->view.notice(), "Saved.");
    EXPECT_GT(form->redraws, redrawsAfterFirst);
    EXPECT_EQ(form->view.token(), "tok");
    EXPECT_EQ(storedToken(), "tok");

    // A keychain failure replaces the notice; the values were written all the same.
    form->view.setModel("kept");
    secrets.updateStatus = secret_status::interactionNotAllowed;
    form->view.save();
    loop.runUntilIdle();
    EXPECT_EQ(form->view.notice(), "Keychain error -25308.");
    EXPECT_EQ(domain.values.at("model"), Stored(std::string("kept")));
    EXPECT_EQ(form->view.token(), "tok");

    secrets.updateStatus.reset();
    form->view.save();
    loop.runUntilIdle();
    EXPECT_EQ(form->view.notice(), "Saved.");

    // So does a settings file that cannot be written.
    domain.writeFailure = "The settings could not be written to /cfg/plim.ini.";
    form->view.save();
    loop.runUntilIdle();
    EXPECT_EQ(form->view.notice(), *domain.writeFailure);
}

TEST_F(SettingsViewOnSim, ASuccessfulToggleClearsTheNotice) {
    auto form = shownForm();
    form->view.save();
    loop.runUntilIdle();
    ASSERT_EQ(form->view.notice(), "Saved.");

    form->view.launchAtLoginToggled(true);
    EXPECT_EQ(form->view.notice(), "");
    EXPECT_TRUE(form->view.launchAtLogin());
    EXPECT_TRUE(form->launchAtLoginShown);
    EXPECT_EQ(loginItem.currentStatus, LoginItemStatus::enabled);

    // Registered but awaiting approval: no error, and the toggle shows off.
    form->view.launchAtLoginToggled(false);
    loginItem.statusAfterRegister = LoginItemStatus::requiresApproval;
    form->view.launchAtLoginToggled(true);
    EXPECT_EQ(form->view.notice(), "");
    EXPECT_FALSE(form->launchAtLoginShown);
}

TEST_F(SettingsViewOnSim, AFailedToggleShowsTheMessageAndSpringsBack) {
    auto form = shownForm();
    loginItem.failure = PlatformError{"Could not write the autostart entry: Permission denied"};

    form->launchAtLoginShown = true;  // the user flipped the check box on
    form->view.launchAtLoginToggled(true);
    EXPECT_EQ(form->view.notice(), "Could not write the autostart entry: Permission denied");
    EXPECT_FALSE(form->view.launchAtLogin());
    EXPECT_FALSE(form->launchAtLoginShown);

    // The same failure turning it off leaves it on.
    loginItem.failure.reset();
    form->view.launchAtLoginToggled(true);
    ASSERT_TRUE(form->launchAtLoginShown);
    loginItem.failure = PlatformError{"busy"};
    form->launchAtLoginShown = false;
    form->view.launchAtLoginToggled(false);
    EXPECT_EQ(form->view.notice(), "busy");
    EXPECT_TRUE(form->launchAtLoginShown);
    EXPECT_EQ(domain.writes, 0);
}

TEST_F(SettingsViewOnSim, FieldEditsChangeTheStoreAtOnceAndRedrawEveryFormOnce) {
    auto editing = shownForm();
    auto other = shownForm();
    const int before = other->redraws;

    editing->view.setBaseURL("http://127.0.0.1:9000/v1");
    editing->view.setModel("whisper-1");
    editing->view.setAutoInsert(false);
    EXPECT_EQ(store.baseURL(), "http://127.0.0.1:9000/v1");
    EXPECT_EQ(store.model(), "whisper-1");
    EXPECT_FALSE(store.autoInsert());
    EXPECT_EQ(domain.writes, 0);
    // The store announces before it changes, so the redraw waits for the loop.
    EXPECT_EQ(other->redraws, before);

    loop.runUntilIdle();
    EXPECT_EQ(other->redraws, before + 1);
    EXPECT_EQ(other->view.baseURL(), "http://127.0.0.1:9000/v1");
    EXPECT_EQ(other->view.model(), "whisper-1");
    EXPECT_FALSE(other->view.autoInsert());

    // The token is each form's own.
    editing->view.setToken("only here");
    EXPECT_EQ(other->view.token(), "");

    // A form closed with a redraw queued is not called; the one still open is.
    int closedFormCalls = 0;
    other->view.setOnChange([&] { ++closedFormCalls; });
    const int editingBefore = editing->redraws;
    editing->view.setModel("again");
    other.reset();
    loop.runUntilIdle();
    EXPECT_EQ(closedFormCalls, 0);
    EXPECT_EQ(editing->redraws, editingBefore + 1);
}

// A settings window of the simulated desktop: one new form, shown as it is made.
struct FormWindow final : SettingsWindowHandle {
    FormWindow(SettingsStore& store, MainLoop& loop) : form(store, loop) { form.appear(); }
    SettingsView form;
};

TEST_F(SettingsViewOnSim, OpeningTwiceBuildsASecondWindowTheDelegateAloneRefersTo) {
    sim::SimPlatform platform;
    AppEnvironment environment = platform.environment();
    environment.makeSettingsWindow = [this] { return std::make_shared<FormWindow>(store, loop); };
    auto delegate = AppDelegate::create(environment);
    delegate->applicationDidFinishLaunching();
    storeToken("tok");

    delegate->statusItemPressed(ClickKind::rightMouseUp);
    platform.statusItem.choose("Settings\u2026");
    loop.runUntilIdle();
    std::weak_ptr<SettingsWindowHandle> first = delegate->settingsWindow();
    auto* firstWindow = dynamic_cast<FormWindow*>(first.lock().get());
    ASSERT_NE(firstWindow, nullptr);
    EXPECT_EQ(firstWindow->form.token(), "tok");
    firstWindow->form.save();
    loop.runUntilIdle();

    delegate->statusItemPressed(ClickKind::rightMouseUp);
    platform.statusItem.choose("Settings\u2026");
    loop.runUntilIdle();
    auto* second = dynamic_cast<FormWindow*>(delegate->settingsWindow().get());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, firstWindow);
    EXPECT_EQ(second->form.token(), "tok");
    EXPECT_EQ(second->form.notice(), "");
    // Nothing but the delegate held the first one.
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(delegate->phase(), DictationPhase::idle);
}

}  // namespace
}  // namespace plim
