#include "app/Recovery.hpp"

#include "app/KeptRecordings.hpp"

namespace plim {

namespace {

constexpr const char* sessionEndedReason = "Plim ended before the recording was transcribed.";

}  // namespace

Recovery::Recovery(AppEnvironment environment) : env_(std::move(environment)) {}

bool Recovery::hasKeptRecording() const {
    return !env_.keptRecordings.list().empty();
}

void Recovery::retryLastDictation(DictationController& controller) {
    if (!controller.atRest()) return env_.application.beep();
    if (env_.keptRecordings.list().empty()) return env_.application.beep();
    // The keyring answers later; one question (and one unlock prompt) at a time.
    if (waitingForKeyring_) return;
    waitingForKeyring_ = true;
    std::weak_ptr<Recovery> weak = weak_from_this();
    std::weak_ptr<DictationController> weakController = controller.weak_from_this();
    env_.settings.tokenIsLocked({}, [weak, weakController](bool locked) {
        auto self = weak.lock();
        auto dictation = weakController.lock();
        if (!self || !dictation) return;
        if (!locked) {
            self->waitingForKeyring_ = false;
            // Something may have started meanwhile; the retry then gives way.
            if (dictation->atRest()) self->retryNow(*dictation);
            return;
        }
        // Unlocked first, while the phase stays as it is: the retry goes ahead once the user
        // has typed the password; dismissing the prompt leaves the recording kept for later.
        self->env_.settings.unlockToken([weak, weakController](Status<PlimError> unlocked) {
            auto recovery = weak.lock();
            auto unlockedController = weakController.lock();
            if (!recovery || !unlockedController) return;
            recovery->waitingForKeyring_ = false;
            if (unlocked && unlockedController->atRest()) {
                recovery->retryLastDictation(*unlockedController);
            }
        });
    });
}

void Recovery::retryNow(DictationController& controller) {
    auto kept = env_.keptRecordings.list();
    // Taken by something else meanwhile (a delete from outside): nothing left to retry.
    if (kept.empty()) return env_.application.beep();
    controller.transcribeAgain(kept.front().fileURL);
}

void Recovery::copyLastTranscript() {
    if (lastTranscript_) env_.focus.copy(*lastTranscript_);
}

std::optional<KeptRecording> Recovery::keptAs(const std::filesystem::path& file) const {
    for (auto& kept : env_.keptRecordings.list()) {
        if (kept.fileURL == file) return std::move(kept);
    }
    return std::nullopt;
}

bool Recovery::keep(const std::filesystem::path& file, Clock::duration recorded,
                    const std::string& reason) {
    const auto length = std::chrono::duration_cast<std::chrono::milliseconds>(recorded);
    if (!env_.keptRecordings.keep(file, {length, reason})) return false;
    keepOnlyNewest(env_.keptRecordings, keptRecordingLimit);
    return true;
}

bool Recovery::keepFailed(const std::filesystem::path& file, const Error& error,
                          Clock::duration recorded) {
    // Kept only when whoever raised the failure said it may pass. That holds for a retried
    // recording too: one that fails for good (a refused token, nothing heard) would otherwise
    // stand in front of the older ones for ever.
    if (const auto retried = keptAs(file)) {
        if (isTransient(error)) return true;
        env_.keptRecordings.remove(*retried);
        return false;
    }
    return isTransient(error) && keep(file, recorded, describe(error));
}

void Recovery::keepUnfinished(const std::filesystem::path& file, Clock::duration recorded) {
    keep(file, recorded, sessionEndedReason);
}

void Recovery::transcribed(const std::filesystem::path& file, const std::string& transcript) {
    if (const auto retried = keptAs(file)) env_.keptRecordings.remove(*retried);
    lastTranscript_ = transcript;
}

}  // namespace plim
