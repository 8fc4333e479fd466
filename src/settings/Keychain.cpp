/*
 * Stores, reads, checks and removes the token in a SecretStore under an identity made of the
 * application identifier and the account. Each SecretStatus becomes Ok or a keychain PlimError
 * carrying the store's description. Every call hands its work to the store and answers through a
 * callback the store runs later. Those callbacks hold the store by reference, so the store must
 * outlive every answer. A missing item is not an error: reading gives no value, and removing
 * succeeds.
 */
#include "settings/Keychain.hpp"

#include <utf8proc.h>

#include "core/ApplicationIdentifier.hpp"

namespace plim::Keychain {

namespace {

SecretItemIdentity identity(std::string_view account) {
    return {applicationIdentifier, account};
}

PlimError failure(const SecretStore& store, SecretStatus status) {
    return PlimError::keychain(status, store.describeFailure(status));
}

Status<PlimError> succeedOrRaise(const SecretStore& store, SecretStatus status) {
    if (status == secret_status::success) return Ok{};
    return failure(store, status);
}

// utf8proc_iterate returns a length of zero or less for an invalid or truncated sequence, which
// rejects the whole text. An empty string passes.
bool isValidUTF8(std::string_view bytes) {
    const auto* cursor = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
    auto remaining = static_cast<utf8proc_ssize_t>(bytes.size());
    while (remaining > 0) {
        utf8proc_int32_t codepoint = 0;
        utf8proc_ssize_t length = utf8proc_iterate(cursor, remaining, &codepoint);
        if (length <= 0) return false;
        cursor += length;
        remaining -= length;
    }
    return true;
}

Result<std::optional<std::string>, PlimError> readMatch(const SecretStore& store,
                                                        SecretStore::Match match) {
    if (match.status == secret_status::itemNotFound) return std::optional<std::string>{};
    // A success that brings no usable text is a failure too, reported with its status 0.
    if (match.status != secret_status::success || !match.secret || !isValidUTF8(*match.secret)) {
        return failure(store, match.status);
    }
    return std::optional<std::string>(std::move(*match.secret));
}

}  // namespace

void save(SecretStore& store, std::string_view token, std::string_view account,
          std::stop_token stop, Stored done) {
    // Saving an empty token removes the stored one, and removing one that is not there counts as
    // success.
    if (token.empty()) return remove(store, account, std::move(stop), std::move(done));

    // Update first, so a stored token is replaced in place; add only when there is none.
    store.update(identity(account), token, stop,
                 [&store, token = std::string(token), account = std::string(account), stop,
                  done = std::move(done)](SecretStatus status) mutable {
                     // Only itemNotFound goes on to add. Success means the token was replaced, and
                     // any other status is reported as it stands. The token and account were
                     // copied into strings because this answer runs after save() has returned.
                     if (status != secret_status::itemNotFound) {
                         return done(succeedOrRaise(store, status));
                     }
                     // If a stop was requested while the update ran, the add is not started and
                     // the answer is userCanceled.
                     if (stop.stop_requested()) {
                         return done(failure(store, secret_status::userCanceled));
                     }
                     store.add(identity(account), token, stop,
                               [&store, done = std::move(done)](SecretStatus added) {
                                   done(succeedOrRaise(store, added));
                               });
                 });
}

void read(SecretStore& store, std::string_view account, std::stop_token stop, Read done) {
    store.copyMatching(identity(account), std::move(stop),
                       [&store, done = std::move(done)](SecretStore::Match match) {
                           done(readMatch(store, std::move(match)));
                       });
}

void isLocked(SecretStore& store, std::string_view account, std::stop_token stop,
              std::function<void(bool)> done) {
    store.isLocked(identity(account), std::move(stop), std::move(done));
}

void contains(SecretStore& store, std::string_view account, std::stop_token stop,
              std::function<void(std::optional<bool>)> done) {
    store.contains(identity(account), std::move(stop), std::move(done));
}

void unlock(SecretStore& store, std::string_view account, Stored answer) {
    store.unlock(identity(account), [&store, answer = std::move(answer)](SecretStatus status) {
        answer(succeedOrRaise(store, status));
    });
}

void remove(SecretStore& store, std::string_view account, std::stop_token stop, Stored done) {
    store.remove(identity(account), std::move(stop),
                 [&store, done = std::move(done)](SecretStatus status) {
                     // Removing a token that was never stored counts as done.
                     if (status == secret_status::itemNotFound) return done(Ok{});
                     done(succeedOrRaise(store, status));
                 });
}

}  // namespace plim::Keychain
