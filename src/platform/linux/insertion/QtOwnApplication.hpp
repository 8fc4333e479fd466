#pragma once

#include <optional>

#include "platform/linux/insertion/AtspiAccessibility.hpp"

namespace plim::linux_desktop {

// This process's application as Qt sees it: active with a focused widget, active without one,
// or no value when none of its windows is active.
std::optional<AccessibleApplicationState> qtOwnApplicationState();

}  // namespace plim::linux_desktop
