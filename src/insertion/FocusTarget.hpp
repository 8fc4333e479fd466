#pragma once

#include <cstdint>

#include "platform/AccessibilityElement.hpp"
#include "platform/Workspace.hpp"

namespace plim {

// Where the transcript goes: the application that was frontmost when the dictation started,
// the element that had keyboard focus in it (null when it reported none), and the window that
// was in front where the desktop tells it (two windows of one application can swap). A pid of
// 0 is a window whose process the desktop does not tell: the window alone identifies it.
struct FocusTarget {
    std::int32_t pid = 0;
    AccessibilityElement application;
    AccessibilityElement element;
    WindowId window = noWindow;
};

}  // namespace plim
