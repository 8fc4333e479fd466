/*
 * Tests Keychain over a simulated secret store that runs on a simulated main loop.
 * `test::WaitedSecrets` wraps the store and settles the loop after each call, so read, save and
 * remove can be checked as if they were synchronous. Where a test has to see what happens while a
 * call is still pending (a locked keyring's prompt, a stop request), it calls `Keychain::save`
 * directly with a stop token and a callback, and drives the loop by hand. `store.calls` records
 * which store operations ran, in order. Items are keyed by the application identifier and the
 * account. The store's status fields make chosen operations fail.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <vector>

#include "core/ApplicationIdentifier.hpp"
#include "settings/Keychain.hpp"
#include "sim/SimMainLoop.hpp"
#include "sim/SimSecretStore.hpp"
#include "support/Await.hpp"

namespace plim {
namespace {

using Calls = std::vector<std::string>;
// The single account the tests work on; `OtherAccountsAreNeverTouched` adds a second one, under
// the same application identifier, beside it.
constexpr const char* account = "transcription-token";

// Each test starts from an empty simulated store. The members are declared in the order they are
// built: the store takes the loop, and the keychain takes the store and the loop.
class KeychainOnSimStore : public ::testing::Test {
protected:
    // A failed read counts as a test failure and comes back as nullopt, so a comparison with
    // nullopt only means "nothing stored" while no failure has been reported.
    std::optional<std::string> readBack() {
        auto result = keychain.read(account);
        EXPECT_TRUE(result.ok());
        return result.ok() ? result.value() : std::nullopt;
    }
    sim::SimMainLoop loop;
    sim::SimSecretStore store{loop};
    test::WaitedSecrets keychain{store, test::settled(loop)};
};

TEST_F(KeychainOnSimStore, SavingWhenNoneIsStoredUpdatesThenAddsUnderTheProgramsService) {
    // Leading and trailing spaces and a two-byte UTF-8 character are saved as given; the read-back
    // below proves the value is neither trimmed nor re-encoded.
    ASSERT_TRUE(keychain.save(" sk-t\xC3\xB6ken ", account).ok());
    // A save always tries an update first. Only when that finds no item does it add one.
    EXPECT_EQ(store.calls, (Calls{"update", "add"}));
    ASSERT_EQ(store.items.size(), 1u);
    EXPECT_EQ(store.items.begin()->first,
              (sim::SimSecretStore::Key{std::string(applicationIdentifier), account}));
    EXPECT_EQ(readBack(), " sk-t\xC3\xB6ken ");
}

TEST_F(KeychainOnSimStore, SavingOverAStoredTokenUpdatesInPlaceWithoutAnAdd) {
    ASSERT_TRUE(keychain.save("first", account).ok());
    store.calls.clear();
    ASSERT_TRUE(keychain.save("second", account).ok());
    // With the item already present, the update succeeds and no add follows.
    EXPECT_EQ(store.calls, (Calls{"update"}));
    EXPECT_EQ(readBack(), "second");
}

TEST_F(KeychainOnSimStore, AnEmptyTokenDeletesAndAMissingItemIsNoError) {
    EXPECT_EQ(readBack(), std::nullopt);
    // Removing when nothing is stored still succeeds.
    EXPECT_TRUE(keychain.removeToken(account).ok());

    ASSERT_TRUE(keychain.save("tok", account).ok());
    store.calls.clear();
    EXPECT_TRUE(keychain.save("", account).ok());
    // An empty token turns the save into a single remove; no update is tried.
    EXPECT_EQ(store.calls, (Calls{"remove"}));
    EXPECT_EQ(readBack(), std::nullopt);
    // A second empty save, with the item already gone, is no error either.
    EXPECT_TRUE(keychain.save("", account).ok());
}

TEST_F(KeychainOnSimStore, OtherAccountsAreNeverTouched) {
    // A second item under the same application identifier but another account, put straight into
    // the store.
    store.items[{std::string(applicationIdentifier), "other"}] = "theirs";
    ASSERT_TRUE(keychain.save("mine", account).ok());
    ASSERT_TRUE(keychain.save("", account).ok());
    // Only the other account's item is left after the save and the delete.
    EXPECT_EQ(store.items.size(), 1u);
    EXPECT_EQ(keychain.read("other").value(), "theirs");
}

TEST_F(KeychainOnSimStore, TheFirstSaveIntoALockedKeyringWaitsForThePromptWithoutHoldingTheLoop) {
    store.locked = true;
    std::optional<Status<PlimError>> saved;
    // An empty stop token: this save cannot be cancelled, and its result arrives only through the
    // callback.
    Keychain::save(store, "tok", account, {}, [&](Status<PlimError> status) { saved = status; });
    loop.runUntilIdle();
    EXPECT_EQ(store.calls, (Calls{"update", "add"})) << "no item yet: nothing to unlock first";
    EXPECT_FALSE(saved) << "the add waits for the unlock prompt";
    ASSERT_EQ(store.unlockPrompts.size(), 1u);
    bool loopTurned = false;
    // A task posted while the prompt is open, and 60 simulated seconds, show that the loop still
    // runs tasks during the wait.
    loop.post([&] { loopTurned = true; });
    loop.advance(std::chrono::seconds(60));
    EXPECT_TRUE(loopTurned) << "the loop kept turning while the prompt was open";

    // Accepting the prompt lets the pending add finish, and only then is the callback called.
    store.answerUnlock(true);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->ok());
    EXPECT_EQ(readBack(), "tok");

    // Dismissed, the save fails with the locked keyring's error and stores nothing.
    store.locked = true;
    std::optional<Status<PlimError>> refused;
    Keychain::save(store, "tok", "fresh", {}, [&](Status<PlimError> status) { refused = status; });
    loop.runUntilIdle();
    store.answerUnlock(false);
    ASSERT_TRUE(refused);
    ASSERT_FALSE(refused->ok());
    // The expected error is built by the simulation's own helper for the same status that a
    // dismissed prompt gives.
    EXPECT_EQ(refused->error(), sim::keychainError(-25308));
    EXPECT_FALSE(store.items.contains({std::string(applicationIdentifier), "fresh"}));
}

TEST_F(KeychainOnSimStore, AStopBetweenUpdateAndAddSendsNoAddAndAnswersCancelled) {
    // Each store call answers only after 25 simulated seconds.
    store.delay = std::chrono::seconds(25);  // a keyring daemon that does not answer
    std::stop_source stop;
    std::optional<Status<PlimError>> saved;
    Keychain::save(store, "tok", account, stop.get_token(),
                   [&](Status<PlimError> status) { saved = status; });
    // At 1 s the update is still pending. The stop is requested before its answer, which comes at
    // 25 s, inside the 30 s advanced next. Seeing the stop at that point, the save sends no add
    // and answers with status -128.
    loop.advance(std::chrono::seconds(1));
    stop.request_stop();
    loop.advance(std::chrono::seconds(30));
    ASSERT_TRUE(saved) << "answered once the update came back";
    ASSERT_FALSE(saved->ok());
    EXPECT_EQ(saved->error().keychainStatus(), -128);
    EXPECT_EQ(store.calls, (Calls{"update"}));
    EXPECT_TRUE(store.items.empty());
}

// Every status but success and "not found" is the keychain error carrying it unchanged.
struct FailureCase {
    const char* name;
    std::function<void(sim::SimSecretStore&)> arrange;
    std::function<Status<PlimError>(test::WaitedSecrets&)> act;
    SecretStatus expected;
    Calls calls;
};

Status<PlimError> saveToken(test::WaitedSecrets& s) {
    return s.save("tok", account);
}
Status<PlimError> saveEmpty(test::WaitedSecrets& s) {
    return s.save("", account);
}
Status<PlimError> removeToken(test::WaitedSecrets& s) {
    return s.removeToken(account);
}
// Turns a read into a bare status by dropping the value, so reads fit the same table as saves and
// removes.
Status<PlimError> readToken(test::WaitedSecrets& s) {
    auto result = s.read(account);
    if (result.ok()) return Ok{};
    return result.error();
}
void storeToken(sim::SimSecretStore& s) {
    s.items[{std::string(applicationIdentifier), account}] = "tok";
}

// Each case runs on a new loop and store, so no status or item carries over between cases. The
// positive status 7 and INT32_MIN check that any non-success value is carried unchanged, whatever
// its sign or size.
TEST(KeychainFailures, CarryTheStoresStatusSignIncluded) {
    const std::vector<FailureCase> cases = {
        {"update fails, no add is tried",
         [](auto& s) { s.updateStatus = -25308; },
         saveToken,
         -25308,
         {"update"}},
        {"the item is missing and the add fails",
         [](auto& s) { s.addStatus = -25291; },
         saveToken,
         -25291,
         {"update", "add"}},
        {"the add finds a duplicate",
         [](auto& s) { s.addStatus = -25299; },
         saveToken,
         -25299,
         {"update", "add"}},
        {"a positive status is a failure too",
         [](auto& s) { s.updateStatus = 7; },
         saveToken,
         7,
         {"update"}},
        {"empty token: the delete fails",
         [](auto& s) { s.removeStatus = -25293; },
         saveEmpty,
         -25293,
         {"remove"}},
        {"delete fails",
         [](auto& s) { s.removeStatus = INT32_MIN; },
         removeToken,
         INT32_MIN,
         {"remove"}},
        {"read fails", [](auto& s) { s.copyStatus = -128; }, readToken, -128, {"copyMatching"}},
        {"read succeeds without a secret",
         [](auto& s) {
             storeToken(s);
             s.copyWithoutSecret = true;
         },
         readToken,
         0,
         {"copyMatching"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimMainLoop loop;
        sim::SimSecretStore store(loop);
        test::WaitedSecrets keychain(store, test::settled(loop));
        c.arrange(store);
        Status<PlimError> outcome = c.act(keychain);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().keychainStatus(), c.expected);
        // Built from the status, for example -25308 gives "Keychain error -25308.".
        EXPECT_EQ(outcome.error().errorDescription(),
                  "Keychain error " + std::to_string(c.expected) + ".")
            << "the store words its own failure";
        EXPECT_EQ(store.calls, c.calls);
    }
}

// Each value is a byte sequence that is not valid UTF-8. Reading it must give the keychain error
// with status 0 rather than the raw bytes.
TEST(KeychainFailures, AStoredSecretThatIsNotUTF8IsTheKeychainErrorWithStatusZero) {
    const std::vector<std::string> invalid = {
        "\xFF",         "tok\xC3",          "\xC0\xAF",  // truncated, overlong
        "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80tok",   // surrogate, beyond U+10FFFF, stray
    };
    for (const auto& bytes : invalid) {
        sim::SimMainLoop loop;
        sim::SimSecretStore store(loop);
        store.items[{std::string(applicationIdentifier), account}] = bytes;
        auto result = test::WaitedSecrets(store, test::settled(loop)).read(account);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), sim::keychainError(0));
        EXPECT_EQ(result.error().errorDescription(), "Keychain error 0.");
    }
}

}  // namespace
}  // namespace plim
