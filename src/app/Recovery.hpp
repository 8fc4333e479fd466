#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/AppEnvironment.hpp"
#include "app/DictationController.hpp"
#include "app/DictationOutcomes.hpp"

namespace plim {

// What is saved from dictations that did not deliver: recordings whose upload failed for a
// reason that may pass (and those cut off by the end of the session) are kept, the newest can
// be uploaded again (and stays kept only while its failures may pass), and the last transcript
// of this run can be copied again. Runs on the main thread; the keyring waits hold it weakly.
class Recovery final : public DictationOutcomes, public std::enable_shared_from_this<Recovery> {
public:
    explicit Recovery(AppEnvironment environment);

    // Has `controller` upload the newest kept recording again and copy its transcript (at rest
    // and with a recording kept; else a beep). With the keyring locked, waits for the user to
    // unlock it first.
    void retryLastDictation(DictationController& controller);
    bool hasKeptRecording() const;
    // Puts the last transcript on the clipboard again.
    void copyLastTranscript();
    // The last transcript of this run, in memory only.
    const std::optional<std::string>& lastTranscript() const { return lastTranscript_; }
    void forgetLastTranscript() { lastTranscript_.reset(); }

    bool keepFailed(const std::filesystem::path& file, const Error& error,
                    Clock::duration recorded) override;
    void keepUnfinished(const std::filesystem::path& file, Clock::duration recorded) override;
    void transcribed(const std::filesystem::path& file, const std::string& transcript) override;

private:
    bool keep(const std::filesystem::path& file, Clock::duration recorded,
              const std::string& reason);
    // Uploads the newest kept recording again, the keyring being open.
    void retryNow(DictationController& controller);
    // The kept recording at `file`: one being uploaded again.
    std::optional<KeptRecording> keptAs(const std::filesystem::path& file) const;

    AppEnvironment env_;
    std::optional<std::string> lastTranscript_;
    // A retry waits for the keyring (its answer, then its unlock prompt); one at a time.
    bool waitingForKeyring_ = false;
};

}  // namespace plim
