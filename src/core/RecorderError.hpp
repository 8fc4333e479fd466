#pragma once

#include <string>

namespace plim {

// Why the microphone could not be used, or why a recording ended short of what was said.
class RecorderError {
public:
    enum class Case { failed, unavailable, permissionDenied, interrupted, unfinished };

    // The platform's own description of what went wrong rides along with `failed`.
    static RecorderError failed(std::string platformDescription) {
        return {Case::failed, std::move(platformDescription)};
    }
    static RecorderError unavailable() { return {Case::unavailable, {}}; }
    // `guidance` is the platform's sentence that tells the user where the microphone is allowed.
    static RecorderError permissionDenied(std::string guidance) {
        return {Case::permissionDenied, std::move(guidance)};
    }

    // The input went away mid-recording (a headset unplugged, the sound server gone); what was
    // heard until then is in the file, finished. `platformDescription` says why, as a sentence.
    static RecorderError interrupted(std::string platformDescription) {
        return {Case::interrupted, std::move(platformDescription)};
    }
    // The file could not be finished (a full disk, no encoder): there is no recording.
    static RecorderError unfinished(std::string platformDescription) {
        return {Case::unfinished, std::move(platformDescription)};
    }

    Case kind() const { return case_; }
    // The platform's description with `failed`, `interrupted` and `unfinished`, its guidance
    // with `permissionDenied`.
    const std::string& platformDescription() const { return detail_; }

    std::string errorDescription() const {
        switch (case_) {
            case Case::failed:
                return "Plim could not start the microphone: " + detail_;
            case Case::unavailable:
                return "Plim could not start the microphone.";
            case Case::permissionDenied:
                return "Microphone permission is denied. " + detail_;
            case Case::interrupted:
                return "The recording stopped early: " + detail_;
            case Case::unfinished:
                return "Plim could not save the recording: " + detail_;
        }
        return {};
    }

    friend bool operator==(const RecorderError&, const RecorderError&) = default;

private:
    RecorderError(Case c, std::string detail) : case_(c), detail_(std::move(detail)) {}
    Case case_;
    std::string detail_;
};

}  // namespace plim
