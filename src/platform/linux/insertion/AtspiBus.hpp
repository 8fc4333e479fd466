#pragma once

// Reaching the accessibility bus and switching accessibility on, without ever letting libatspi
// meet a bus that does not answer (it ends the process then).

#include <gio/gio.h>

#include <optional>

#include "platform/linux/common/DesktopSession.hpp"

namespace plim::linux_desktop {

// Every call into another application gives up after this long.
constexpr int atspiCallTimeoutMs = 800;

// The desktop's "assistive technologies are on" flag; no value when it cannot be read.
// `startIfNeeded` lets D-Bus start the accessibility bus to answer.
std::optional<bool> readIsEnabled(bool startIfNeeded);

// Whether the accessibility bus can be reached now.
bool accessibilityBusAnswers(const DesktopSession& session);

// A connection of this process's own to the accessibility bus, for calls whose answers come
// later on the main loop; null until `accessibilityBusAnswers` has found the bus.
GDBusConnection* accessibilityBus();

// Asks the desktop to switch accessibility on.
void requestEnabled();

}  // namespace plim::linux_desktop
