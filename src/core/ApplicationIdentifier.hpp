#pragma once

#include <string_view>

namespace plim {

// The program's reverse-DNS identifier: the Secret Service items' `service` attribute and the
// name of the autostart entry. Changing it orphans a stored token and a login registration.
inline constexpr std::string_view applicationIdentifier = "io.plim.Plim";

}  // namespace plim
