#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <vector>

#include "core/ApplicationIdentifier.hpp"
#include "settings/Keychain.hpp"
#include "sim/SimSecretStore.hpp"

namespace plim {
namespace {

using Calls = std::vector<std::string>;
constexpr const char* account = "transcription-token";

class KeychainOnSimStore : public ::testing::Test {
protected:
    std::optional<std::string> readBack() {
        auto result = Keychain::read(store, account);
        EXPECT_TRUE(result.ok());
        return result.ok() ? result.value() : std::nullopt;
    }
    sim::SimSecretStore store;
};

TEST_F(KeychainOnSimStore, SavingWhenNoneIsStoredUpdatesThenAddsUnderTheProgramsService) {
    ASSERT_TRUE(Keychain::save(store, " sk-t\xC3\xB6ken ", account).ok());
    EXPECT_EQ(store.calls, (Calls{"update", "add"}));
    ASSERT_EQ(store.items.size(), 1u);
    EXPECT_EQ(store.items.begin()->first,
              (sim::SimSecretStore::Key{std::string(applicationIdentifier), account}));
    EXPECT_EQ(readBack(), " sk-t\xC3\xB6ken ");
}

TEST_F(KeychainOnSimStore, SavingOverAStoredTokenUpdatesInPlaceWithoutAnAdd) {
    ASSERT_TRUE(Keychain::save(store, "first", account).ok());
    store.calls.clear();
    ASSERT_TRUE(Keychain::save(store, "second", account).ok());
    EXPECT_EQ(store.calls, (Calls{"update"}));
    EXPECT_EQ(readBack(), "second");
}

TEST_F(KeychainOnSimStore, AnEmptyTokenDeletesAndAMissingItemIsNoError) {
    EXPECT_EQ(readBack(), std::nullopt);
    EXPECT_TRUE(Keychain::remove(store, account).ok());

    ASSERT_TRUE(Keychain::save(store, "tok", account).ok());
    store.calls.clear();
    EXPECT_TRUE(Keychain::save(store, "", account).ok());
    EXPECT_EQ(store.calls, (Calls{"remove"}));
    EXPECT_EQ(readBack(), std::nullopt);
    EXPECT_TRUE(Keychain::save(store, "", account).ok());
}

TEST_F(KeychainOnSimStore, OtherAccountsAreNeverTouched) {
    store.items[{std::string(applicationIdentifier), "other"}] = "theirs";
    ASSERT_TRUE(Keychain::save(store, "mine", account).ok());
    ASSERT_TRUE(Keychain::save(store, "", account).ok());
    EXPECT_EQ(store.items.size(), 1u);
    EXPECT_EQ(Keychain::read(store, "other").value(), "theirs");
}

// Every status but success and "not found" is the keychain error carrying it unchanged.
struct FailureCase {
    const char* name;
    std::function<void(sim::SimSecretStore&)> arrange;
    std::function<Status<PlimError>(sim::SimSecretStore&)> act;
    SecretStatus expected;
    Calls calls;
};

Status<PlimError> saveToken(sim::SimSecretStore& s) {
    return Keychain::save(s, "tok", account);
}
Status<PlimError> saveEmpty(sim::SimSecretStore& s) {
    return Keychain::save(s, "", account);
}
Status<PlimError> removeToken(sim::SimSecretStore& s) {
    return Keychain::remove(s, account);
}
Status<PlimError> readToken(sim::SimSecretStore& s) {
    auto result = Keychain::read(s, account);
    if (result.ok()) return Ok{};
    return result.error();
}
void storeToken(sim::SimSecretStore& s) {
    s.items[{std::string(applicationIdentifier), account}] = "tok";
}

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
        sim::SimSecretStore store;
        c.arrange(store);
        Status<PlimError> outcome = c.act(store);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().keychainStatus(), c.expected);
        EXPECT_EQ(outcome.error().errorDescription(),
                  "Keychain error " + std::to_string(c.expected) + ".")
            << "the store words its own failure";
        EXPECT_EQ(store.calls, c.calls);
    }
}

TEST(KeychainFailures, AStoredSecretThatIsNotUTF8IsTheKeychainErrorWithStatusZero) {
    const std::vector<std::string> invalid = {
        "\xFF",         "tok\xC3",          "\xC0\xAF",  // truncated, overlong
        "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80tok",   // surrogate, beyond U+10FFFF, stray
    };
    for (const auto& bytes : invalid) {
        sim::SimSecretStore store;
        store.items[{std::string(applicationIdentifier), account}] = bytes;
        auto result = Keychain::read(store, account);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), sim::keychainError(0));
        EXPECT_EQ(result.error().errorDescription(), "Keychain error 0.");
    }
}

}  // namespace
}  // namespace plim
