#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/MainLoop.hpp"
#include "platform/SecretStore.hpp"
#include "sim/SimSentences.hpp"

namespace plim::sim {

// An in-memory secret store keyed by service and account, answering on the loop as the real
// one does: on a later turn, or after `delay` on the loop's clock. Each operation can be made
// to answer a given status instead of doing its work. While `locked`, an operation on a stored
// item, and any add, opens an unlock prompt and answers once the user has answered it, as the
// Secret Service does (its search unlocks, and storing into a locked collection prompts).
class SimSecretStore final : public SecretStore {
public:
    // `loop` must outlive the store.
    explicit SimSecretStore(MainLoop& loop) : loop_(loop) {}

    void update(const SecretItemIdentity& identity, std::string_view secret, std::stop_token stop,
                Done done) override;
    void add(const SecretItemIdentity& identity, std::string_view secret, std::stop_token stop,
             Done done) override;
    void copyMatching(const SecretItemIdentity& identity, std::stop_token stop,
                      std::function<void(Match)> done) override;
    void remove(const SecretItemIdentity& identity, std::stop_token stop, Done done) override;
    void isLocked(const SecretItemIdentity& identity, std::stop_token stop,
                  std::function<void(bool)> done) override;
    void contains(const SecretItemIdentity& identity, std::stop_token stop,
                  std::function<void(std::optional<bool>)> done) override;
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
    // How long the store takes to answer; a stopped keyring daemon takes its D-Bus timeout.
    Clock::duration delay{};
    // Open prompts: each runs with the user's answer, true when unlocked.
    std::vector<std::function<void(bool)>> unlockPrompts;

private:
    // Runs `work` when the store answers: `delay` from now, at the earliest on the next turn.
    void later(std::function<void()> work);
    // `work` once the store is open: at once, or after the user answered an unlock prompt,
    // with whether it is open now.
    void whenUnlocked(bool needed, std::function<void(bool)> work);

    MainLoop& loop_;
};

}  // namespace plim::sim
