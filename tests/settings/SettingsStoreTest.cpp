/*
 * Tests SettingsStore over simulated user defaults, a secret store, a login item and a main loop.
 * Each launch() builds a new store on a fresh SimUserDefaults over the same shared domain, secrets
 * and login item. A relaunch therefore sees exactly what earlier saves persisted, while live edits
 * stay with the store that made them. Token saves and reads are awaited by helpers that settle the
 * simulated loop before the answer is read. The domain's write counter, the secret store's call
 * log and the login item's call log let each test prove which backends an operation touched.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/ApplicationIdentifier.hpp"
#include "settings/SettingsStore.hpp"
#include "sim/SimLoginItem.hpp"
#include "sim/SimMainLoop.hpp"
#include "sim/SimSecretStore.hpp"
#include "sim/SimUserDefaults.hpp"
#include "support/Await.hpp"

namespace plim {
namespace {

using Stored = sim::SimDefaultsDomain::Stored;

class SettingsStoreOnSim : public ::testing::Test {
protected:
    // One launch of the program over the same persistent defaults, keyring and login item.
    std::unique_ptr<SettingsStore> launch() {
        // Kept in `launches`, so every defaults object outlives the store built on it until the
        // fixture ends.
        launches.push_back(std::make_unique<sim::SimUserDefaults>(domain));
        return std::make_unique<SettingsStore>(*launches.back(), secrets, loginItem);
    }
    std::optional<std::string> storedToken() {
        // Reads the simulated keyring directly, under the application identifier and the
        // "transcription-token" account, bypassing the store.
        auto it = secrets.items.find({std::string(applicationIdentifier), "transcription-token"});
        if (it == secrets.items.end()) return std::nullopt;
        return it->second;
    }

    // The store's answers, waited for.
    Status<Error> save(SettingsStore& store, const std::string& token) {
        // Runs the save and settles the simulated loop so the asynchronous keychain step finishes
        // before the status is returned.
        return test::savedAndWaited(store, token, test::settled(loop));
    }
    Result<std::optional<std::string>, PlimError> token(SettingsStore& store) {
        return test::tokenWaited(store, test::settled(loop));
    }

    sim::SimMainLoop loop;
    sim::SimDefaultsDomain domain;
    sim::SimSecretStore secrets{loop};
    sim::SimLoginItem loginItem;
    std::vector<std::unique_ptr<sim::SimUserDefaults>> launches;
};

TEST_F(SettingsStoreOnSim, FirstLaunchShowsTheDefaultsAndWritesNothing) {
    auto store = launch();
    EXPECT_EQ(store->baseURL(), "https://api.openai.com/v1");
    EXPECT_EQ(store->model(), "gpt-transcribe");
    EXPECT_TRUE(store->autoInsert());
    EXPECT_FALSE(store->launchAtLogin());
    // A first launch only reads: no write to the defaults and no call to the keychain.
    EXPECT_EQ(domain.writes, 0);
    EXPECT_TRUE(domain.values.empty());
    EXPECT_TRUE(secrets.calls.empty());
}

TEST_F(SettingsStoreOnSim, LaunchAtLoginStartsFromThePlatformsView) {
    // Only an enabled login item reads as on. Awaiting approval, not registered and not found all
    // read as off.
    const std::vector<std::pair<LoginItemStatus, bool>> cases = {
        {LoginItemStatus::enabled, true},
        {LoginItemStatus::notRegistered, false},
        {LoginItemStatus::requiresApproval, false},
        {LoginItemStatus::notFound, false},
    };
    for (auto [status, expected] : cases) {
        loginItem.currentStatus = status;
        EXPECT_EQ(launch()->launchAtLogin(), expected) << static_cast<int>(status);
    }
}

TEST_F(SettingsStoreOnSim, StoredValuesWinAndAnAutoInsertNeverSavedReadsTrue) {
    // Stored strings replace the built-in values, and a missing autoInsert key still reads true.
    domain.values = {{"baseURL", Stored(std::string("http://localhost:8080/v1"))},
                     {"model", Stored(std::string("whisper-1"))}};
    auto store = launch();
    EXPECT_EQ(store->baseURL(), "http://localhost:8080/v1");
    EXPECT_EQ(store->model(), "whisper-1");
    EXPECT_TRUE(store->autoInsert());

    // A stored false is respected on the next launch.
    domain.values["autoInsert"] = false;
    EXPECT_FALSE(launch()->autoInsert());
}

TEST_F(SettingsStoreOnSim, EditsAreLiveForTheNextDictationButGoneAfterARelaunch) {
    auto store = launch();
    DictationSettings& seam = *store;
    // The leading space and the trailing newline are kept as typed.
    store->setBaseURL(" http://127.0.0.1:9000/v1\n");
    store->setModel("edited");
    store->setAutoInsert(false);

    // The configuration is built from the texts exactly as they stand, whatever validation
    // makes of them.
    auto expected = EndpointConfiguration::make(" http://127.0.0.1:9000/v1\n", "edited");
    // configuration() is reached through the DictationSettings interface, the view a dictation
    // uses.
    auto actual = seam.configuration();
    ASSERT_EQ(actual.ok(), expected.ok());
    if (actual.ok()) {
        EXPECT_EQ(actual.value(), expected.value());
    } else {
        EXPECT_EQ(actual.error(), expected.error());
    }
    EXPECT_FALSE(seam.autoInsert());
    // Edits change only the live store; nothing is written until a save.
    EXPECT_EQ(domain.writes, 0);

    // A new launch reads only the domain, so the unsaved edits are gone.
    auto relaunched = launch();
    EXPECT_EQ(relaunched->baseURL(), "https://api.openai.com/v1");
    EXPECT_EQ(relaunched->model(), "gpt-transcribe");
    EXPECT_TRUE(relaunched->autoInsert());
}

TEST_F(SettingsStoreOnSim, ObserversAreToldBeforeEveryChange) {
    auto store = launch();
    std::vector<std::string> seen;
    // The observer reads the store's state when called. The first entry still shows the defaults,
    // which proves the call comes before the change takes effect.
    auto subscription = store->subscribe([&] {
        seen.push_back(store->baseURL() + "|" + store->model() + "|" +
                       (store->autoInsert() ? "on" : "off") + "|" +
                       (store->launchAtLogin() ? "login" : "-"));
    });
    store->setBaseURL("u");
    store->setModel("m");
    store->setAutoInsert(false);
    // Setting the same value again still notifies, so this adds a fifth entry identical to the
    // fourth.
    store->setAutoInsert(false);
    ASSERT_TRUE(store->setLaunchAtLogin(true).ok());
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "https://api.openai.com/v1|gpt-transcribe|on|-",
                        "u|gpt-transcribe|on|-",
                        "u|m|on|-",
                        "u|m|off|-",
                        "u|m|off|-",
                    }));

    // A failed toggle changes nothing, so nobody is told.
    loginItem.failure = PlatformError{"denied"};
    // The failing login item leaves the flag unchanged, and no observer is called.
    EXPECT_FALSE(store->setLaunchAtLogin(false).ok());
    EXPECT_EQ(seen.size(), 5u);

    // After cancel, no later change reaches the observer.
    subscription.cancel();
    store->setModel("after");
    EXPECT_EQ(seen.size(), 5u);
}

TEST_F(SettingsStoreOnSim, AnObserverGoneOutOfScopeIsNoLongerCalled) {
    auto store = launch();
    int calls = 0;
    {
        auto subscription = store->subscribe([&] { ++calls; });
        // Moving the subscription keeps it active, so "a" is seen once; leaving the scope ends it,
        // so "b" is not.
        auto moved = std::move(subscription);
        store->setModel("a");
    }
    store->setModel("b");
    EXPECT_EQ(calls, 1);
}

TEST_F(SettingsStoreOnSim, SaveWritesTheValuesAsTheyStandThenTheToken) {
    auto store = launch();
    // Blank, malformed and padded values are saved unvalidated and unchanged.
    store->setBaseURL("  not a url ");
    store->setModel("");
    store->setAutoInsert(false);
    store->setLanguage(" xx ");
    store->setVocabulary("Plim, Zoë");
    ASSERT_TRUE(save(*store, " tok en ").ok());

    EXPECT_EQ(domain.values.at("baseURL"), Stored(std::string("  not a url ")));
    EXPECT_EQ(domain.values.at("model"), Stored(std::string("")));
    EXPECT_EQ(domain.values.at("autoInsert"), Stored(false));
    EXPECT_EQ(domain.values.at("language"), Stored(std::string(" xx ")));
    EXPECT_EQ(domain.values.at("vocabulary"), Stored(std::string("Plim, Zoë")));
    // Exactly five keys are written: base URL, model, auto-insert, language and vocabulary.
    EXPECT_EQ(domain.values.size(), 5u);
    // The token keeps its spaces in the keyring.
    EXPECT_EQ(storedToken(), " tok en ");
    EXPECT_EQ(token(*store).value(), " tok en ");

    auto relaunched = launch();
    EXPECT_EQ(relaunched->baseURL(), "  not a url ");
    EXPECT_EQ(relaunched->model(), "");
    EXPECT_FALSE(relaunched->autoInsert());
    EXPECT_EQ(relaunched->language(), " xx ");
    EXPECT_EQ(relaunched->vocabulary(), "Plim, Zoë");
}

TEST_F(SettingsStoreOnSim, LanguageAndVocabularyAreCheckedBeforeADictationAndSentTidied) {
    auto store = launch();
    EXPECT_EQ(store->language(), "");
    EXPECT_EQ(store->vocabulary(), "");
    // A vocabulary exactly at the limit, which must pass.
    const std::string longest(maximumVocabularyLength, 'w');
    // The limit minus one letters plus an e with a combining accent: the pair counts as one
    // character, so this is also exactly at the limit.
    const std::string accented = std::string(maximumVocabularyLength - 1, 'w') + "e\u0301";
    struct Case {
        std::string language, vocabulary;
        std::optional<PlimError> error;
        std::string sentLanguage, sentPrompt;
    };
    // Language and vocabulary are trimmed, and the language is lowercased (" En\n" becomes "en").
    // "xx" is rejected although it has two letters, so the check is more than a length test.
    const std::vector<Case> cases{
        {"", "", std::nullopt, "", ""},
        {" En\n", "  Plim, Zoë \n", std::nullopt, "en", "Plim, Zoë"},
        {"zh", longest, std::nullopt, "zh", longest},
        // Counted as a reader counts: an accent that combines with its letter is one character.
        {"", accented, std::nullopt, "", accented},
        {"", longest + "w", PlimError::vocabularyTooLong(), "", ""},
        {"xx", "", PlimError::invalidLanguage(), "", ""},
        {"eng", "", PlimError::invalidLanguage(), "", ""},
        {"English", "", PlimError::invalidLanguage(), "", ""},
        {"e", "", PlimError::invalidLanguage(), "", ""},
        {"d\xc3\xa9", "", PlimError::invalidLanguage(), "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language + "|" + c.vocabulary.substr(0, 20));
        store->setLanguage(c.language);
        store->setVocabulary(c.vocabulary);
        const auto configuration = store->configuration();
        if (c.error) {
            ASSERT_FALSE(configuration.ok());
            EXPECT_EQ(configuration.error(), *c.error);
            EXPECT_TRUE(isConfigurationError(Error{configuration.error()}));
            continue;
        }
        ASSERT_TRUE(configuration.ok()) << configuration.error().errorDescription();
        EXPECT_EQ(configuration.value().language, c.sentLanguage);
        EXPECT_EQ(configuration.value().prompt, c.sentPrompt);
        EXPECT_EQ(configuration.value().model, "gpt-transcribe");
    }
    // An endpoint that is wrong is still named first.
    store->setBaseURL("http://example.com/v1");
    // Set last, yet the insecure endpoint is still the error reported.
    store->setLanguage("xx");
    EXPECT_EQ(store->configuration().error(), PlimError::insecureEndpoint());
}

TEST_F(SettingsStoreOnSim, SavingAnEmptyTokenDeletesTheStoredOne) {
    auto store = launch();
    ASSERT_TRUE(save(*store, "tok").ok());
    ASSERT_TRUE(save(*store, "").ok());
    EXPECT_EQ(storedToken(), std::nullopt);
    EXPECT_EQ(token(*store).value(), std::nullopt);
    // Each save writes all five values, so two saves make 10 writes, even though the second
    // deletes the token.
    EXPECT_EQ(domain.writes, 10);
    // Deleting again when nothing is stored still succeeds.
    EXPECT_TRUE(save(*store, "").ok());
}

TEST_F(SettingsStoreOnSim, AFailedKeychainStepIsRaisedAfterTheValuesWereWritten) {
    auto store = launch();
    store->setModel("kept");
    // With updateStatus set, the keychain step fails with that status.
    secrets.updateStatus = -25308;
    auto outcome = save(*store, "tok");
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), Error{sim::keychainError(-25308)});
    EXPECT_EQ(domain.values.at("model"), Stored(std::string("kept")));
    // All five values were written before the keychain step failed.
    EXPECT_EQ(domain.writes, 5);
}

TEST_F(SettingsStoreOnSim, ValuesTheDefaultsCannotKeepAreReportedFirstAndTheTokenIsStoredAnyway) {
    auto store = launch();
    store->setModel("wanted");
    // A defaults write failure is reported in place of the keychain error, and the model is not
    // kept.
    domain.writeFailure = "The settings could not be written to /cfg/plim.ini.";
    secrets.updateStatus = -25308;
    auto both = save(*store, "tok");
    ASSERT_FALSE(both.ok());
    EXPECT_EQ(both.error(), Error{PlatformError{*domain.writeFailure}});
    EXPECT_FALSE(domain.values.contains("model"));

    secrets.updateStatus.reset();
    // With the keychain working again, the defaults still fail, but the token is stored.
    auto valuesOnly = save(*store, "tok");
    ASSERT_FALSE(valuesOnly.ok());
    EXPECT_EQ(storedToken(), "tok");

    // Once the defaults take writes again, the same save keeps the values.
    domain.writeFailure.reset();
    // The same save now succeeds, and a relaunch reads the saved model.
    EXPECT_TRUE(save(*store, "tok").ok());
    EXPECT_EQ(launch()->model(), "wanted");
}

TEST_F(SettingsStoreOnSim, TokenPassesTheKeychainsAnswerThrough) {
    auto store = launch();
    // With nothing stored, the read succeeds with no value rather than failing.
    EXPECT_EQ(token(*store).value(), std::nullopt);
    secrets.items[{std::string(applicationIdentifier), "transcription-token"}] = "tok";
    EXPECT_EQ(token(*store).value(), "tok");
    // A copyStatus makes the read fail with that status, passed through unchanged.
    secrets.copyStatus = -25291;
    ASSERT_FALSE(token(*store).ok());
    EXPECT_EQ(token(*store).error(), sim::keychainError(-25291));
}

TEST_F(SettingsStoreOnSim, LaunchAtLoginFollowsTheStatusReadBackAfterARequest) {
    auto store = launch();
    ASSERT_TRUE(store->setLaunchAtLogin(true).ok());
    EXPECT_TRUE(store->launchAtLogin());
    ASSERT_TRUE(store->setLaunchAtLogin(false).ok());
    EXPECT_FALSE(store->launchAtLogin());

    // Registered, but waiting for the user's approval: off.
    loginItem.statusAfterRegister = LoginItemStatus::requiresApproval;
    // The request succeeds, but the status read back afterwards decides the flag.
    ASSERT_TRUE(store->setLaunchAtLogin(true).ok());
    EXPECT_FALSE(store->launchAtLogin());
    // The first "status" is the read at launch. Each request is then followed by a status
    // read-back.
    EXPECT_EQ(loginItem.calls,
              (std::vector<std::string>{"status", "register", "status", "unregister", "status",
                                        "register", "status"}));
}

TEST_F(SettingsStoreOnSim, AFailedLaunchAtLoginRequestKeepsTheFlagAndRaisesThePlatformsError) {
    // Tried from both starting states, with a fresh launch for each, so the flag read at launch is
    // the one that must survive the failure.
    for (bool enabledBefore : {false, true}) {
        loginItem.failure.reset();
        loginItem.currentStatus =
            enabledBefore ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
        auto store = launch();
        // The failure is set after launch so the initial status read succeeds.
        loginItem.failure = PlatformError{"The autostart folder is read-only."};
        auto outcome = store->setLaunchAtLogin(!enabledBefore);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), *loginItem.failure);
        // The flag keeps the value it had before the failed request.
        EXPECT_EQ(store->launchAtLogin(), enabledBefore);
    }
}

TEST_F(SettingsStoreOnSim, SaveNeverTouchesTheLoginItemAndTheToggleNeverTouchesTheDefaults) {
    auto store = launch();
    // Clears the status read made at launch, so only calls made by the save could appear.
    loginItem.calls.clear();
    ASSERT_TRUE(save(*store, "tok").ok());
    EXPECT_TRUE(loginItem.calls.empty());

    // Records the write count after the save; toggling launch at login must not raise it.
    const int writes = domain.writes;
    secrets.calls.clear();
    ASSERT_TRUE(store->setLaunchAtLogin(true).ok());
    ASSERT_TRUE(store->setLaunchAtLogin(false).ok());
    EXPECT_EQ(domain.writes, writes);
    EXPECT_TRUE(secrets.calls.empty());
}

}  // namespace
}  // namespace plim
