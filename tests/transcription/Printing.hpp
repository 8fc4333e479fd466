#pragma once

// Readable failure messages: errors print as their sentences.

#include <ostream>

#include "core/Error.hpp"

namespace plim {

inline void PrintTo(const PlimError& error, std::ostream* out) {
    *out << "PlimError \"" << error.errorDescription() << "\"";
}

inline void PrintTo(const PlatformError& error, std::ostream* out) {
    *out << "PlatformError \"" << error.description << "\"";
}

}  // namespace plim
