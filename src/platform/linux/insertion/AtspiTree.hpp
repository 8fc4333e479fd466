#pragma once

// Finding things in the accessibility tree: the applications on the bus, the focused element
// inside one, whether one of its windows is active.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/linux/insertion/AtspiElement.hpp"

namespace plim::linux_desktop {

// Calls `visit` with every application registered on the accessibility bus and its process
// id; an application whose process id cannot be read is skipped.
void forEachApplication(
    const std::function<void(GRef<AtspiAccessible>&&, std::int32_t pid)>& visit);

// The registered applications with this process id.
std::vector<GRef<AtspiAccessible>> applicationsOf(std::int32_t pid);

struct Search {
    AccessibilityStatus status = AccessibilityStatus::success;
    GRef<AtspiAccessible> found;
};

// The focused element inside an application: the toolkit's own search where it offers one,
// else a walk over the showing part of the tree.
Search searchFocused(AtspiAccessible* application);

// Whether a terminal shows within the container's three upper levels: Qt 5 marks a terminal's
// container as focused in place of the terminal view itself (Konsole, QTerminal).
bool showsTerminalWithin(AtspiAccessible* container);

// Whether the process has loaded a library through which it can show its elements on the
// accessibility bus (GTK's or another ATK bridge, Qt's GUI library). Unreadable counts as yes:
// the answer decides whether a field can go unchecked.
bool processHasAccessibilityToolkit(std::int32_t pid);

// Whether the process is Chromium or an application built on it, known by the resource
// packs every such program ships beside its executable (it links its toolkit statically).
bool isChromiumProcess(std::int32_t pid);

// Whether one of the application's windows is the active one. Read fresh, not from the cache.
bool hasActiveWindow(AtspiAccessible* application);

// Whether `application` is built on Chromium and shows no page in its windows: Chromium
// puts its pages on the bus only when started with its own switch, its windows always.
bool isChromiumWithoutPages(AtspiAccessible* application);

}  // namespace plim::linux_desktop
