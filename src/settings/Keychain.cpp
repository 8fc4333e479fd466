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

}  // namespace

Status<PlimError> save(SecretStore& store, std::string_view token, std::string_view account) {
    if (token.empty()) return remove(store, account);

    // Update first, so a stored token is replaced in place; add only when there is none.
    SecretStatus status = store.update(identity(account), token);
    if (status == secret_status::itemNotFound) status = store.add(identity(account), token);
    return succeedOrRaise(store, status);
}

Result<std::optional<std::string>, PlimError> read(SecretStore& store, std::string_view account) {
    SecretStore::Match match = store.copyMatching(identity(account));
    if (match.status == secret_status::itemNotFound) return std::optional<std::string>{};
    // A success that brings no usable text is a failure too, reported with its status 0.
    if (match.status != secret_status::success || !match.secret || !isValidUTF8(*match.secret)) {
        return failure(store, match.status);
    }
    return std::optional<std::string>(std::move(*match.secret));
}

bool isLocked(SecretStore& store, std::string_view account) {
    return store.isLocked(identity(account));
}

void unlock(SecretStore& store, std::string_view account,
            std::function<void(Status<PlimError>)> answer) {
    store.unlock(identity(account), [&store, answer = std::move(answer)](SecretStatus status) {
        answer(succeedOrRaise(store, status));
    });
}

Status<PlimError> remove(SecretStore& store, std::string_view account) {
    SecretStatus status = store.remove(identity(account));
    if (status == secret_status::itemNotFound) return Ok{};
    return succeedOrRaise(store, status);
}

}  // namespace plim::Keychain
