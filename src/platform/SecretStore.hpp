#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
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

// The user's secret store: one secret per identity. Items are readable only while their
// collection is unlocked.
//
// Every operation answers through its completion, which runs exactly once, later, on the main
// thread: never inside the call, so a store that hangs (a stopped keyring daemon waits out its
// D-Bus timeout) or a prompt the user has not answered yet never holds the main thread. The
// identity's texts and the secret are copied before the call returns. A stop request is
// honoured between the store's own steps: nothing further is sent and the completion gets
// userCanceled. A request already sent runs to its end, its answer dropped by the caller:
// cancelling one would dismiss an unlock prompt the user may be typing into.
//
// An operation on a locked collection (an add into a locked default collection included) asks
// the user to unlock it through the store's own prompt and answers once the prompt is answered;
// interactionNotAllowed when it was dismissed or none could be shown.
class SecretStore {
public:
    using Done = std::function<void(SecretStatus)>;

    virtual ~SecretStore() = default;

    // Replaces the secret of the item with this identity. itemNotFound when there is none.
    virtual void update(const SecretItemIdentity& identity, std::string_view secret,
                        std::stop_token stop, Done done) = 0;

    // Creates the item with this secret. duplicateItem when it exists already.
    virtual void add(const SecretItemIdentity& identity, std::string_view secret,
                     std::stop_token stop, Done done) = 0;

    struct Match {
        SecretStatus status = secret_status::success;
        // The secret's bytes exactly as stored; may be absent even with success.
        std::optional<std::string> secret;
    };
    // Reads the secret of the item with this identity. itemNotFound when there is none.
    virtual void copyMatching(const SecretItemIdentity& identity, std::stop_token stop,
                              std::function<void(Match)> done) = 0;

    // Deletes the item with this identity. itemNotFound when there was none.
    virtual void remove(const SecretItemIdentity& identity, std::stop_token stop, Done done) = 0;

    // Whether the item with this identity exists but cannot be read before the user unlocks
    // its collection. Never prompts; false when there is no such item, when the store cannot
    // be asked (the read then reports why) or when stopped.
    virtual void isLocked(const SecretItemIdentity& identity, std::stop_token stop,
                          std::function<void(bool)> done) = 0;

    // Whether an item with this identity exists, locked or not, without reading or unlocking it
    // and without prompting; no value when the store cannot be asked or when stopped. Light
    // enough to ask at start-up.
    virtual void contains(const SecretItemIdentity& identity, std::stop_token stop,
                          std::function<void(std::optional<bool>)> done) = 0;

    // Asks the user to unlock the item's collection through the store's own prompt, without
    // blocking the caller while the prompt is open. `answer` runs once, later, on the main
    // thread: success when the item can now be read, interactionNotAllowed when the user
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
