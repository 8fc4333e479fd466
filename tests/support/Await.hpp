#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "platform/SecretStore.hpp"
#include "settings/Keychain.hpp"
#include "settings/SettingsStore.hpp"

namespace plim::test {

// Turns the loop a test runs on until an answer is there: runs what is due and says whether
// waiting longer can bring more.
using Turn = std::function<bool()>;

// The answer of an asynchronous call, waited for by turning the loop; nothing when none came.
// The answer is never given inside the call, so a late one after the wait gave up is dropped.
template <class T, class Call>
std::optional<T> await(const Turn& turn, Call call) {
    auto answer = std::make_shared<std::optional<T>>();
    call([answer](T value) { *answer = std::move(value); });
    while (!*answer && turn()) {
    }
    return std::move(*answer);
}

// The secret store and the keychain over it, each call waited for; for tests that check what
// is stored rather than when the answer comes. A call that does not answer fails the test
// through the empty optional's value().
class WaitedSecrets {
public:
    WaitedSecrets(SecretStore& store, Turn turn) : store_(store), turn_(std::move(turn)) {}

    SecretStatus update(const SecretItemIdentity& identity, std::string_view secret) {
        return status([&](auto done) { store_.update(identity, secret, {}, std::move(done)); });
    }
    SecretStatus add(const SecretItemIdentity& identity, std::string_view secret) {
        return status([&](auto done) { store_.add(identity, secret, {}, std::move(done)); });
    }
    SecretStore::Match copyMatching(const SecretItemIdentity& identity) {
        return await<SecretStore::Match>(
                   turn_, [&](auto done) { store_.copyMatching(identity, {}, std::move(done)); })
            .value();
    }
    SecretStatus remove(const SecretItemIdentity& identity) {
        return status([&](auto done) { store_.remove(identity, {}, std::move(done)); });
    }
    bool isLocked(const SecretItemIdentity& identity) {
        return await<bool>(turn_,
                           [&](auto done) { store_.isLocked(identity, {}, std::move(done)); })
            .value();
    }

    std::optional<bool> contains(const SecretItemIdentity& identity) {
        return await<std::optional<bool>>(
                   turn_, [&](auto done) { store_.contains(identity, {}, std::move(done)); })
            .value();
    }

    Status<PlimError> save(std::string_view token, std::string_view account) {
        return await<Status<PlimError>>(
                   turn_,
                   [&](auto done) { Keychain::save(store_, token, account, {}, std::move(done)); })
            .value();
    }
    Result<std::optional<std::string>, PlimError> read(std::string_view account) {
        return await<Result<std::optional<std::string>, PlimError>>(
                   turn_, [&](auto done) { Keychain::read(store_, account, {}, std::move(done)); })
            .value();
    }
    bool keychainIsLocked(std::string_view account) {
        return await<bool>(
                   turn_,
                   [&](auto done) { Keychain::isLocked(store_, account, {}, std::move(done)); })
            .value();
    }
    std::optional<bool> keychainContains(std::string_view account) {
        return await<std::optional<bool>>(
                   turn_,
                   [&](auto done) { Keychain::contains(store_, account, {}, std::move(done)); })
            .value();
    }
    Status<PlimError> removeToken(std::string_view account) {
        return await<Status<PlimError>>(
                   turn_,
                   [&](auto done) { Keychain::remove(store_, account, {}, std::move(done)); })
            .value();
    }

private:
    template <class Call>
    SecretStatus status(Call call) {
        return await<SecretStatus>(turn_, call).value();
    }

    SecretStore& store_;
    Turn turn_;
};

}  // namespace plim::test

namespace plim::test {

// The settings store's secret-store calls, waited for.
inline Status<Error> savedAndWaited(SettingsStore& settings, const std::string& token,
                                    const Turn& turn) {
    return await<Status<Error>>(turn, [&](auto done) { settings.save(token, std::move(done)); })
        .value();
}
inline Result<std::optional<std::string>, PlimError> tokenWaited(DictationSettings& settings,
                                                                 const Turn& turn) {
    return await<Result<std::optional<std::string>, PlimError>>(
               turn, [&](auto done) { settings.token({}, std::move(done)); })
        .value();
}

// The turn of a virtual-clock loop: everything due now runs; a wait beyond that is the test's
// own to make, by moving the clock.
template <class Loop>
Turn settled(Loop& loop) {
    return [&loop] {
        loop.runUntilIdle();
        return false;
    };
}

}  // namespace plim::test
