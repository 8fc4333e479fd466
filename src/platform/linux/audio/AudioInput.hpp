#pragma once

#include <functional>
#include <string>

namespace plim::linux_desktop {

// An input device of the sound server: its stable name (what the settings store) and the name
// people know it by.
struct AudioInput {
    std::string name;
    std::string description;

    bool operator==(const AudioInput&) const = default;
};

// The microphone chosen in the settings when a recording starts; an empty name is the system's
// default input.
using MicrophoneChoice = std::function<AudioInput()>;

}  // namespace plim::linux_desktop
