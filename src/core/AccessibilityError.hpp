#pragma once

#include <string>

namespace plim {

// Why the focus could not be captured.
class AccessibilityError {
public:
    enum class Case { notTrusted, noFocusedApplication };

    // `guidance` is the platform's sentence that tells the user where the trust is granted.
    static AccessibilityError notTrusted(std::string guidance) {
        return {Case::notTrusted, std::move(guidance)};
    }
    static AccessibilityError noFocusedApplication() { return {Case::noFocusedApplication, {}}; }

    Case kind() const { return case_; }

    std::string errorDescription() const {
        switch (case_) {
            case Case::notTrusted:
                return guidance_;
            case Case::noFocusedApplication:
                return "No target application is active.";
        }
        return {};
    }

    friend bool operator==(const AccessibilityError&, const AccessibilityError&) = default;

private:
    AccessibilityError(Case c, std::string guidance) : case_(c), guidance_(std::move(guidance)) {}
    Case case_;
    std::string guidance_;
};

}  // namespace plim
