#pragma once

#include <string>
#include <vector>

#include "core/Result.hpp"
#include "platform/linux/audio/AudioInput.hpp"

namespace plim::linux_desktop {

// The sound server's input devices in its own order, without the monitors of its outputs (what
// plays, not a microphone). Waits for the server: off the main thread. The error is the
// server's own description.
Result<std::vector<AudioInput>, std::string> pulseInputs();

// Why a recording from `chosen` could not start when the server refused it: a sentence naming
// the device when it is not there, else `serverError`.
std::string inputFailure(const AudioInput& chosen, const std::string& serverError);

}  // namespace plim::linux_desktop
