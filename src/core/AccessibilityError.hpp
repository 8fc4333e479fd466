#pragma once

#include <string>

namespace plim {

enum class AccessibilityError { notTrusted, noFocusedApplication };

inline std::string errorDescription(AccessibilityError error) {
    switch (error) {
        case AccessibilityError::notTrusted:
            return "Allow Plim in System Settings > Privacy & Security > Accessibility.";
        case AccessibilityError::noFocusedApplication:
            return "No target application is active.";
    }
    return {};
}

}  // namespace plim
