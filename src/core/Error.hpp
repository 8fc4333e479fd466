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
    friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

// Any error the controller's failure path can be handed.
using Error = std::variant<PlimError, RecorderError, AccessibilityError, PlatformError>;

// The user-facing sentence of any error.
inline std::string describe(const Error& error) {
    struct Visitor {
        std::string operator()(const PlimError& e) const { return e.errorDescription(); }
        std::string operator()(const RecorderError& e) const { return e.errorDescription(); }
        std::string operator()(AccessibilityError e) const { return errorDescription(e); }
        std::string operator()(const PlatformError& e) const { return e.description; }
    };
    return std::visit(Visitor{}, error);
}

}  // namespace plim
