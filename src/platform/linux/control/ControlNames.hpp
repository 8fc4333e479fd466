#pragma once

namespace plim::linux_desktop {

// The well-known bus name, object and interface of the running Plim on the session bus.
inline constexpr const char* controlServiceName = "io.plim.Plim";
inline constexpr const char* controlObjectPath = "/io/plim/Plim";
inline constexpr const char* controlInterfaceName = "io.plim.Plim";

}  // namespace plim::linux_desktop
