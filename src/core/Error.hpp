#pragma once

#include <string>
#include <variant>

#include "core/AccessibilityError.hpp"
#include "core/PlimError.hpp"
#include "core/RecorderError.hpp"

namespace plim {

// A failure that is none of the program's own types (a file that cannot be read, a reply
// that cannot be decoded); `description` is the platform's or library's own wording.
struct PlatformError {
    std::string description;
    // Whether the same operation, tried again later, may well succeed; set by whoever makes
    // the error, ignored by equality.
    bool transient = false;
    friend bool operator==(const PlatformError& a, const PlatformError& b) {
        return a.description == b.description;
    }
};

// Any error the controller's failure path can be handed.
using Error = std::variant<PlimError, RecorderError, AccessibilityError, PlatformError>;

// The user-facing sentence of any error.
inline std::string describe(const Error& error) {
    struct Visitor {
        std::string operator()(const PlimError& e) const { return e.errorDescription(); }
        std::string operator()(const RecorderError& e) const { return e.errorDescription(); }
        std::string operator()(const AccessibilityError& e) const { return e.errorDescription(); }
        std::string operator()(const PlatformError& e) const { return e.description; }
    };
    return std::visit(Visitor{}, error);
}

// Whether the failure may pass by itself, as its maker said. The recorder's and the
// accessibility layer's failures never do: they are the user's to mend.
inline bool isTransient(const Error& error) {
    if (const auto* e = std::get_if<PlimError>(&error)) return e->transient();
    if (const auto* e = std::get_if<PlatformError>(&error)) return e->transient;
    return false;
}

// Whether the failure lies in what the user configured (no token, an endpoint that is not
// HTTPS or loopback, an invalid endpoint or model): the settings window mends it, not a retry.
inline bool isConfigurationError(const Error& error) {
    const auto* e = std::get_if<PlimError>(&error);
    if (e == nullptr) return false;
    using Case = PlimError::Case;
    return e->kind() == Case::missingToken || e->kind() == Case::invalidEndpoint ||
           e->kind() == Case::insecureEndpoint || e->kind() == Case::invalidLanguage ||
           e->kind() == Case::vocabularyTooLong;
}

}  // namespace plim
