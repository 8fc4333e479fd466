/*
 * Typed test suite that states what any SecretStore must do: report a missing item as itemNotFound
 * from every operation, read an added secret back byte for byte, refuse a second add, update and
 * remove in place, touch only the addressed service and account, answer later rather than inside
 * the call, and report a stopped call as userCanceled. Most tests go through WaitedSecrets, built
 * over the store and the loop-turning function. The last test calls the store directly with
 * callbacks and turns the loop itself. Each fixture uses a service name with a fresh UUID plus a
 * sibling ".other" service, and TearDown clears the accounts the tests use under both.
 */
#pragma once

// What every SecretStore must do, run against the simulated store and the real one. Include
// in one source file of a test program, then instantiate with a traits type that has
//   std::unique_ptr<SecretStore> make();
//   test::Turn turn();   // turns the loop the store answers on

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/Uuid.hpp"
#include "platform/SecretStore.hpp"
#include "support/Await.hpp"

namespace plim::contracts {

template <class Traits>
class SecretStoreContract : public ::testing::Test {
protected:
    // The order matters: WaitedSecrets is built from the store and the turn function, so both are
    // made first.
    void SetUp() override {
        store = traits.make();
        turnLoop = traits.turn();
        waited.emplace(*store, turnLoop);
    }
    void TearDown() override {
        // Results are ignored, because an account a test never added simply answers itemNotFound.
        // Clearing both services keeps a real store from piling up items across runs.
        for (const char* account : {"alpha", "beta"}) {
            waited->remove({service, account});
            waited->remove({otherService, account});
        }
    }

    SecretItemIdentity item(const char* account) const { return {service, account}; }
    bool turn() { return turnLoop(); }
    // Any status other than success fails the test. The placeholder then makes the caller's
    // comparison fail as well, instead of reading an empty optional.
    std::string stored(const SecretItemIdentity& identity) {
        SecretStore::Match match = waited->copyMatching(identity);
        EXPECT_EQ(match.status, secret_status::success);
        return match.secret.value_or("<no secret>");
    }

    // A service of its own per test, so runs and tests never see each other's items.
    const std::string service = "io.plim.Plim.contract." + Uuid::random().uuidString();
    // Derived from the per-test service, so it is just as unique but never equal to it.
    const std::string otherService = service + ".other";
    Traits traits;
    test::Turn turnLoop;
    std::unique_ptr<SecretStore> store;
    std::optional<test::WaitedSecrets> waited;
};

TYPED_TEST_SUITE_P(SecretStoreContract);

TYPED_TEST_P(SecretStoreContract, EveryOperationReportsAMissingItemAsNotFound) {
    test::WaitedSecrets& secrets = *this->waited;
    EXPECT_EQ(secrets.copyMatching(this->item("alpha")).status, secret_status::itemNotFound);
    EXPECT_FALSE(secrets.copyMatching(this->item("alpha")).secret);
    EXPECT_EQ(secrets.update(this->item("alpha"), "x"), secret_status::itemNotFound);
    EXPECT_EQ(secrets.remove(this->item("alpha")), secret_status::itemNotFound);
    // The failed update created nothing.
    EXPECT_EQ(secrets.copyMatching(this->item("alpha")).status, secret_status::itemNotFound);
}

TYPED_TEST_P(SecretStoreContract, AnAddedSecretReadsBackByteForByteAndIsNotAddedTwice) {
    test::WaitedSecrets& secrets = *this->waited;
    // The NUL is appended separately because a string literal read as const char* would end at it.
    // Leading and trailing spaces, a tab and multibyte UTF-8 check that nothing is trimmed or
    // re-encoded.
    const std::string secret = std::string("  sk-\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\t") +
                               std::string(1, '\0') + "end ";
    ASSERT_EQ(secrets.add(this->item("alpha"), secret), secret_status::success);
    EXPECT_EQ(this->stored(this->item("alpha")), secret);
    EXPECT_FALSE(secrets.isLocked(this->item("alpha"))) << "readable, so not locked";
    EXPECT_FALSE(secrets.isLocked(this->item("beta"))) << "no item, nothing to unlock";
    // duplicateItem must leave the first secret untouched, which the next line checks.
    EXPECT_EQ(secrets.add(this->item("alpha"), "second"), secret_status::duplicateItem);
    EXPECT_EQ(this->stored(this->item("alpha")), secret);
}

TYPED_TEST_P(SecretStoreContract, UpdateReplacesInPlaceAndRemoveDeletesOnce) {
    test::WaitedSecrets& secrets = *this->waited;
    ASSERT_EQ(secrets.add(this->item("alpha"), "first"), secret_status::success);
    EXPECT_EQ(secrets.update(this->item("alpha"), "second"), secret_status::success);
    EXPECT_EQ(this->stored(this->item("alpha")), "second");
    EXPECT_EQ(secrets.remove(this->item("alpha")), secret_status::success);
    EXPECT_EQ(secrets.copyMatching(this->item("alpha")).status, secret_status::itemNotFound);
    EXPECT_EQ(secrets.remove(this->item("alpha")), secret_status::itemNotFound);
}

TYPED_TEST_P(SecretStoreContract, AnOperationTouchesOnlyItsOwnServiceAndAccount) {
    test::WaitedSecrets& secrets = *this->waited;
    const SecretItemIdentity sameAccountOtherService{this->otherService, "alpha"};
    ASSERT_EQ(secrets.add(this->item("alpha"), "mine"), secret_status::success);
    ASSERT_EQ(secrets.add(this->item("beta"), "neighbour"), secret_status::success);
    ASSERT_EQ(secrets.add(sameAccountOtherService, "stranger"), secret_status::success);

    EXPECT_EQ(secrets.update(this->item("alpha"), "changed"), secret_status::success);
    EXPECT_EQ(secrets.remove(this->item("alpha")), secret_status::success);

    EXPECT_EQ(this->stored(this->item("beta")), "neighbour");
    EXPECT_EQ(this->stored(sameAccountOtherService), "stranger");
    EXPECT_EQ(secrets.contains(this->item("alpha")), false) << "removed";
    EXPECT_EQ(secrets.contains(this->item("beta")), true);
    // The account name matches the beta that was added, but under the other service, where no beta
    // was added.
    EXPECT_EQ(secrets.contains({this->otherService, "beta"}), false) << "another service's account";
}

TYPED_TEST_P(SecretStoreContract, AnswersComeLaterAndAStoppedCallSendsNothing) {
    SecretStore& secrets = *this->store;
    std::optional<SecretStatus> added;
    // The raw store is used here instead of WaitedSecrets so the test can see when the callback
    // runs.
    secrets.add(this->item("alpha"), "tok", {}, [&](SecretStatus status) { added = status; });
    EXPECT_FALSE(added) << "answered inside the call";
    // Turns the loop until the answer arrives or turn() returns false, so a store that never
    // answers ends the loop instead of hanging.
    while (!added && this->turn()) {
    }
    EXPECT_EQ(added, secret_status::success);

    std::stop_source stopped;
    // The stop is requested before the call is made, so the remove must answer userCanceled, and
    // the secret added above must still read back.
    stopped.request_stop();
    std::optional<SecretStatus> removed;
    secrets.remove(this->item("alpha"), stopped.get_token(),
                   [&](SecretStatus status) { removed = status; });
    EXPECT_FALSE(removed) << "answered inside the call";
    while (!removed && this->turn()) {
    }
    EXPECT_EQ(removed, secret_status::userCanceled);
    EXPECT_EQ(this->stored(this->item("alpha")), "tok") << "the stopped remove went out";
}

REGISTER_TYPED_TEST_SUITE_P(SecretStoreContract, AnswersComeLaterAndAStoppedCallSendsNothing,
                            EveryOperationReportsAMissingItemAsNotFound,
                            AnAddedSecretReadsBackByteForByteAndIsNotAddedTwice,
                            UpdateReplacesInPlaceAndRemoveDeletesOnce,
                            AnOperationTouchesOnlyItsOwnServiceAndAccount);

}  // namespace plim::contracts
