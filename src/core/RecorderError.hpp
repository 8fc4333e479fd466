#pragma once

#include <string>

namespace plim {

// Why the microphone could not be used.
class RecorderError {
public:
    enum class Case { failed, unavailable, permissionDenied };

    // The platform's own description of what went wrong rides along with `failed`.
    static RecorderError failed(std::string platformDescription) {
        return {Case::failed, std::move(platformDescription)};
    }
    static RecorderError unavailable() { return {Case::unavailable, {}}; }
    static RecorderError permissionDenied() { return {Case::permissionDenied, {}}; }

    Case kind() const { return case_; }
    const std::string& platformDescription() const { return detail_; }

    std::string errorDescription() const {
        switch (case_) {
            case Case::failed:
                return "Plim could not start the microphone: " + detail_;
            case Case::unavailable:
                return "Plim could not start the microphone.";
            case Case::permissionDenied:
                return "Microphone permission is denied. Enable Plim in System Settings > "
                       "Privacy & Security > Microphone.";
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
