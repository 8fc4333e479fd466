#include "sim/SimSecretStore.hpp"

namespace plim::sim {

namespace {

SimSecretStore::Key keyOf(const SecretItemIdentity& identity) {
    return {std::string(identity.service), std::string(identity.account)};
}

}  // namespace

SecretStatus SimSecretStore::update(const SecretItemIdentity& identity, std::string_view secret) {
    calls.emplace_back("update");
    if (updateStatus) return *updateStatus;
    auto it = items.find(keyOf(identity));
    if (it == items.end()) return secret_status::itemNotFound;
    it->second = secret;
    return secret_status::success;
}

SecretStatus SimSecretStore::add(const SecretItemIdentity& identity, std::string_view secret) {
    calls.emplace_back("add");
    if (addStatus) return *addStatus;
    auto [it, inserted] = items.emplace(keyOf(identity), secret);
    return inserted ? secret_status::success : secret_status::duplicateItem;
}

SecretStore::Match SimSecretStore::copyMatching(const SecretItemIdentity& identity) {
    calls.emplace_back("copyMatching");
    if (copyStatus) return {*copyStatus, std::nullopt};
    auto it = items.find(keyOf(identity));
    if (it == items.end()) return {secret_status::itemNotFound, std::nullopt};
    // As the real store answers when no unlock prompt can be shown.
    if (locked) return {secret_status::interactionNotAllowed, std::nullopt};
    if (copyWithoutSecret) return {secret_status::success, std::nullopt};
    return {secret_status::success, it->second};
}

SecretStatus SimSecretStore::remove(const SecretItemIdentity& identity) {
    calls.emplace_back("remove");
    if (removeStatus) return *removeStatus;
    return items.erase(keyOf(identity)) > 0 ? secret_status::success : secret_status::itemNotFound;
}

bool SimSecretStore::isLocked(const SecretItemIdentity& identity) {
    return locked && items.contains(keyOf(identity));
}

void SimSecretStore::unlock(const SecretItemIdentity& /*identity*/,
                            std::function<void(SecretStatus)> answer) {
    calls.emplace_back("unlock");
    unlockPrompts.push_back(std::move(answer));
}

void SimSecretStore::answerUnlock(bool unlocked) {
    if (unlockPrompts.empty()) return;
    auto answer = std::move(unlockPrompts.front());
    unlockPrompts.erase(unlockPrompts.begin());
    if (unlocked) locked = false;
    answer(unlocked ? secret_status::success : secret_status::interactionNotAllowed);
}

}  // namespace plim::sim
