#pragma once

#include "app/AppDelegate.hpp"

namespace plim {

// What other programs and the keyboard can ask of the running Plim. Each command that does not
// apply in the current phase does nothing, so a caller never has to know the phase first.
enum class ControlCommand { toggle, start, stop, cancel, retry, openSettings, quit };

void perform(AppDelegate& delegate, ControlCommand command);

}  // namespace plim
