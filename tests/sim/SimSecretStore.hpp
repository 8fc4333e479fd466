#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/SecretStore.hpp"
#include "sim/SimSentences.hpp"

namespace plim::sim {

// An in-memory secret store keyed by service and account. Each operation can be made to
// answer a given status instead of doing its work.
class SimSecretStore final : public SecretStore {
public:
    SecretStatus update(const SecretItemIdentity& identity, std::string_view secret) override;
    SecretStatus add(const SecretItemIdentity& identity, std::string_view secret) override;
    Match copyMatching(const SecretItemIdentity& identity) override;
    SecretStatus remove(const SecretItemIdentity& identity) override;
    bool isLocked(const SecretItemIdentity& identity) override;
    void unlock(const SecretItemIdentity& identity,
                std::function<void(SecretStatus)> answer) override;
    std::string describeFailure(SecretStatus status) const override {
        return keychainSentence(status);
    }

    // The user's answer to the oldest open unlock prompt: unlocked or dismissed.
    void answerUnlock(bool unlocked);

    using Key = std::pair<std::string, std::string>;
    // Stored secrets by (service, account).
    std::map<Key, std::string> items;
    // Operations in the order they were asked: "update", "add", "copyMatching", "remove",
    // "unlock".
    std::vector<std::string> calls;

    // When set, the operation does nothing and answers this status.
    std::optional<SecretStatus> updateStatus;
    std::optional<SecretStatus> addStatus;
    std::optional<SecretStatus> copyStatus;
    std::optional<SecretStatus> removeStatus;
    // A successful copy that brings no secret.
    bool copyWithoutSecret = false;
    // The whole store is locked: items are there but cannot be read until unlocked.
    bool locked = false;
    std::vector<std::function<void(SecretStatus)>> unlockPrompts;
};

}  // namespace plim::sim
