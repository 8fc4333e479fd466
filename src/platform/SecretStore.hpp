#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace plim {

// A status from the secret store: 0 is success, every failure is negative and stable.
using SecretStatus = std::int32_t;

// The numbers are those of the classic keychain codes for the same situations, so a status
// the user reads ("Keychain error -25291.") means one thing on every platform.
namespace secret_status {
inline constexpr SecretStatus success = 0;
// No item with that identity.
inline constexpr SecretStatus itemNotFound = -25300;
// An add found an item with that identity already there.
inline constexpr SecretStatus duplicateItem = -25299;
// No secret store can be reached: no session bus, or no Secret Service on it.
inline constexpr SecretStatus notAvailable = -25291;
// The collection holding the item (or the default collection, for an add) is locked and was
// not unlocked: the user dismissed the unlock prompt, or no prompt could be shown.
inline constexpr SecretStatus interactionNotAllowed = -25308;
// The request was cancelled.
inline constexpr SecretStatus userCanceled = -128;
// The store refused the caller.
inline constexpr SecretStatus authFailed = -25293;
// The collection the request names does not exist.
inline constexpr SecretStatus noSuchCollection = -25294;
// The store's answer could not be understood.
inline constexpr SecretStatus decodeFailed = -26275;
// The store stopped answering: the request timed out or the connection broke.
inline constexpr SecretStatus ioFailed = -36;
// Any other failure.
inline constexpr SecretStatus internalFailure = -2070;
}  // namespace secret_status

// Which item an operation touches: a generic password of this service and account.
struct SecretItemIdentity {
    std::string_view service;
    std::string_view account;
};

// The user's secret store: one secret per identity. Operations run synchronously on the
// calling thread; one may wait for the store's own timeout or for the user to answer an
// unlock prompt. Items are readable only while their collection is unlocked.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Replaces the secret of the item with this identity. itemNotFound when there is none.
    virtual SecretStatus update(const SecretItemIdentity& identity, std::string_view secret) = 0;

    // Creates the item with this secret. duplicateItem when it exists already.
    virtual SecretStatus add(const SecretItemIdentity& identity, std::string_view secret) = 0;

    struct Match {
        SecretStatus status = secret_status::success;
        // The secret's bytes exactly as stored; may be absent even with success.
        std::optional<std::string> secret;
    };
    // Reads the secret of the item with this identity. itemNotFound when there is none.
    virtual Match copyMatching(const SecretItemIdentity& identity) = 0;

    // Deletes the item with this identity. itemNotFound when there was none.
    virtual SecretStatus remove(const SecretItemIdentity& identity) = 0;

    // Whether the item with this identity exists but cannot be read before the user unlocks
    // its collection. Never prompts; false when there is no such item or when the store cannot
    // be asked (the read then reports why).
    virtual bool isLocked(const SecretItemIdentity& identity) = 0;

    // Asks the user to unlock the item's collection through the store's own prompt, without
    // blocking the caller while the prompt is open. `answer` runs once, later, on the calling
    // (main) thread: success when the item can now be read, interactionNotAllowed when the user
    // dismissed the prompt or none could be shown, another status when the store failed. The
    // prompt is the user's: it stays until they answer it, even when the caller no longer
    // needs the answer.
    virtual void unlock(const SecretItemIdentity& identity,
                        std::function<void(SecretStatus)> answer) = 0;

    // The user-facing sentence for a failure status of this store: the state it names, in
    // words, and what the user can do about it.
    virtual std::string describeFailure(SecretStatus status) const = 0;
};

}  // namespace plim
