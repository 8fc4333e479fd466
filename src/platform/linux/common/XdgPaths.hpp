#pragma once

#include <filesystem>

namespace plim::linux_desktop {

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config (a relative value is ignored, as the base-directory rules ask).
std::filesystem::path xdgConfigHome();
// The user's state folder, by the same rule: $XDG_STATE_HOME, else ~/.local/state.
std::filesystem::path xdgStateHome();

}  // namespace plim::linux_desktop
