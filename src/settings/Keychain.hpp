#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/PlimError.hpp"
#include "core/Result.hpp"
#include "platform/SecretStore.hpp"

// One secret text per account name, kept in the user's secret store under the program's
// service identifier. Stateless: every call goes to the store afresh, nothing is cached or
// retried.
namespace plim::Keychain {

// Stores `token` for `account`, overwriting a stored one in place; an empty token deletes the
// item instead. The token is stored exactly as given, white space included.
Status<PlimError> save(SecretStore& store, std::string_view token, std::string_view account);

// The stored token, or nothing when the account has no item.
Result<std::optional<std::string>, PlimError> read(SecretStore& store, std::string_view account);

// Whether the account's item is there but locked, so that reading it needs the user first.
bool isLocked(SecretStore& store, std::string_view account);

// Asks the user to unlock the account's item with the store's prompt. `answer` runs once, on
// the main thread: Ok when it can be read now, else the keychain error with the store's status.
void unlock(SecretStore& store, std::string_view account,
            std::function<void(Status<PlimError>)> answer);

// Deletes the account's item; a missing item is no error.
Status<PlimError> remove(SecretStore& store, std::string_view account);

}  // namespace plim::Keychain
