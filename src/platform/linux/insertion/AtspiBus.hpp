#pragma once

// Reaching the accessibility bus and switching accessibility on, without ever letting libatspi
// meet a bus that does not answer (it ends the process then).

#include <gio/gio.h>

#include <functional>
#include <optional>

#include "platform/linux/common/DesktopSession.hpp"

namespace plim::linux_desktop {

// Every call into another application gives up after this long.
constexpr int atspiCallTimeoutMs = 800;

// Putting the desktop's flag back as the program ends gives up after this long per call (two
// calls at most), so an accessibility bus that hangs cannot hold the exit for long.
constexpr int restoreCallTimeoutMs = 250;

// The desktop's "assistive technologies are on" flag; no value when it cannot be read.
// `startIfNeeded` lets D-Bus start the accessibility bus to answer.
std::optional<bool> readIsEnabled(bool startIfNeeded);

// Whether the accessibility bus can be reached now.
bool accessibilityBusAnswers(const DesktopSession& session);

// Hands `use` a connection of this process's own to the accessibility bus, for calls whose
// answers come later on the main loop: at once when it is open, else once it has been opened
// without waiting. Null until `accessibilityBusAnswers` has found the bus, or when it could not
// be opened.
void withAccessibilityBus(std::function<void(GDBusConnection*)> use);

// Asks the desktop to switch accessibility on. The bus launcher keeps that in the desktop's
// settings, so every application of every later session would load its accessibility bridge:
// when it was off, this process remembers switching it on, for `restoreEnabled`.
void requestEnabled();

// Switches accessibility off again if this process switched it on, it is still on and no
// screen reader has come since (a screen reader needs it on); otherwise leaves it alone. Safe
// in an exit handler and more than once.
void restoreEnabled();

}  // namespace plim::linux_desktop
