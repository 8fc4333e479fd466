#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/PlimError.hpp"
#include "core/Result.hpp"
#include "platform/SecretStore.hpp"

// One secret text per account name, kept in the user's secret store under the program's
// service identifier. Stateless: every call goes to the store afresh, nothing is cached or
// retried. Every operation answers through its completion, once, later, on the main thread (see
// SecretStore); `store` must outlive the answer. A stop request ends the operation before its
// next request to the store: the answer is then the keychain error userCanceled.
namespace plim::Keychain {

using Stored = std::function<void(Status<PlimError>)>;
using Read = std::function<void(Result<std::optional<std::string>, PlimError>)>;

// Stores `token` for `account`, overwriting a stored one in place; an empty token deletes the
// item instead. The token is stored exactly as given, white space included.
void save(SecretStore& store, std::string_view token, std::string_view account,
          std::stop_token stop, Stored done);

// The stored token, or nothing when the account has no item.
void read(SecretStore& store, std::string_view account, std::stop_token stop, Read done);

// Whether the account's item is there but locked, so that reading it needs the user first.
void isLocked(SecretStore& store, std::string_view account, std::stop_token stop,
              std::function<void(bool)> done);

// Whether the account has an item at all, locked or not; no value when the store cannot tell.
void contains(SecretStore& store, std::string_view account, std::stop_token stop,
              std::function<void(std::optional<bool>)> done);

// Asks the user to unlock the account's item with the store's prompt. `answer`: Ok when it can
// be read now, else the keychain error with the store's status.
void unlock(SecretStore& store, std::string_view account, Stored answer);

// Deletes the account's item; a missing item is no error.
void remove(SecretStore& store, std::string_view account, std::stop_token stop, Stored done);

}  // namespace plim::Keychain
