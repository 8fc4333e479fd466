/*
 * Runs every secret operation in two stages: the call notes its name and queues work through
 * later, and the queued work first answers any scripted status, then goes through whenUnlocked
 * before touching items. A stop already requested at call time skips the work and gives a canceled
 * answer, still delivered through the loop. Unlock prompts wait in unlockPrompts until
 * answerUnlock runs the oldest, which clears locked when the user unlocks.
 */
#include "sim/SimSecretStore.hpp"

namespace plim::sim {

namespace {

SimSecretStore::Key keyOf(const SecretItemIdentity& identity) {
    return {std::string(identity.service), std::string(identity.account)};
}

}  // namespace

void SimSecretStore::later(std::function<void()> work) {
    if (delay == Clock::duration::zero()) return loop_.post(std::move(work));
    loop_.schedule(delay, std::move(work));
}

// A prompt is needed only when the caller says the operation needs an open store and the store is
// locked; otherwise work runs at once with true.
void SimSecretStore::whenUnlocked(bool needed, std::function<void(bool)> work) {
    if (!needed || !locked) return work(true);
    unlockPrompts.push_back(std::move(work));
}

void SimSecretStore::update(const SecretItemIdentity& identity, std::string_view secret,
                            std::stop_token stop, Done done) {
    calls.emplace_back("update");
    // The canceled answer still goes through later, so the caller never gets an answer inside its
    // own call.
    if (stop.stop_requested()) return later([done] { done(secret_status::userCanceled); });
    // The item is looked up again inside the prompt callback, because items may change while a
    // prompt is open; an item removed meanwhile answers itemNotFound.
    later([this, key = keyOf(identity), secret = std::string(secret), done] {
        if (updateStatus) return done(*updateStatus);
        whenUnlocked(items.contains(key), [this, key, secret, done](bool open) {
            if (!open) return done(secret_status::interactionNotAllowed);
            auto it = items.find(key);
            if (it == items.end()) return done(secret_status::itemNotFound);
            it->second = secret;
            done(secret_status::success);
        });
    });
}

void SimSecretStore::add(const SecretItemIdentity& identity, std::string_view secret,
                         std::stop_token stop, Done done) {
    calls.emplace_back("add");
    if (stop.stop_requested()) return later([done] { done(secret_status::userCanceled); });
    later([this, key = keyOf(identity), secret = std::string(secret), done] {
        if (addStatus) return done(*addStatus);
        // The duplicate check runs before the prompt and again through emplace after it, since
        // another add may store the key while the prompt is open.
        if (items.contains(key)) return done(secret_status::duplicateItem);
        // The default collection takes the item only once unlocked.
        whenUnlocked(true, [this, key, secret, done](bool open) {
            if (!open) return done(secret_status::interactionNotAllowed);
            auto [it, inserted] = items.emplace(key, secret);
            done(inserted ? secret_status::success : secret_status::duplicateItem);
        });
    });
}

void SimSecretStore::copyMatching(const SecretItemIdentity& identity, std::stop_token stop,
                                  std::function<void(Match)> done) {
    calls.emplace_back("copyMatching");
    if (stop.stop_requested()) {
        return later([done] { done({secret_status::userCanceled, std::nullopt}); });
    }
    later([this, key = keyOf(identity), done] {
        if (copyStatus) return done({*copyStatus, std::nullopt});
        whenUnlocked(items.contains(key), [this, key, done](bool open) {
            if (!open) return done({secret_status::interactionNotAllowed, std::nullopt});
            auto it = items.find(key);
            if (it == items.end()) return done({secret_status::itemNotFound, std::nullopt});
            // Simulates a successful read that returns no secret value.
            if (copyWithoutSecret) return done({secret_status::success, std::nullopt});
            done({secret_status::success, it->second});
        });
    });
}

void SimSecretStore::remove(const SecretItemIdentity& identity, std::stop_token stop, Done done) {
    calls.emplace_back("remove");
    if (stop.stop_requested()) return later([done] { done(secret_status::userCanceled); });
    later([this, key = keyOf(identity), done] {
        if (removeStatus) return done(*removeStatus);
        whenUnlocked(items.contains(key), [this, key, done](bool open) {
            if (!open) return done(secret_status::interactionNotAllowed);
            // The erase count tells whether the item was still there when the answer came.
            done(items.erase(key) > 0 ? secret_status::success : secret_status::itemNotFound);
        });
    });
}

void SimSecretStore::isLocked(const SecretItemIdentity& identity, std::stop_token stop,
                              std::function<void(bool)> done) {
    if (stop.stop_requested()) return later([done] { done(false); });
    // Reports true only for a stored item in a locked store; it never prompts and adds nothing to
    // calls.
    later([this, key = keyOf(identity), done] { done(locked && items.contains(key)); });
}

void SimSecretStore::contains(const SecretItemIdentity& identity, std::stop_token stop,
                              std::function<void(std::optional<bool>)> done) {
    if (stop.stop_requested()) return later([done] { done(std::nullopt); });
    // Ignores locked and never prompts; only a stop gives nullopt.
    later([this, key = keyOf(identity), done] { done(items.contains(key)); });
}

// Always opens a prompt, even when the store is not locked, and maps a dismissal to
// interactionNotAllowed.
void SimSecretStore::unlock(const SecretItemIdentity& /*identity*/,
                            std::function<void(SecretStatus)> answer) {
    calls.emplace_back("unlock");
    unlockPrompts.push_back([answer = std::move(answer)](bool unlocked) {
        answer(unlocked ? secret_status::success : secret_status::interactionNotAllowed);
    });
}

// Does nothing without an open prompt. locked is cleared before the callback so the waiting work
// sees the store open; a dismissal leaves it locked and passes false.
void SimSecretStore::answerUnlock(bool unlocked) {
    if (unlockPrompts.empty()) return;
    auto answer = std::move(unlockPrompts.front());
    unlockPrompts.erase(unlockPrompts.begin());
    if (unlocked) locked = false;
    answer(unlocked);
}

}  // namespace plim::sim
