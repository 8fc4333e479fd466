#pragma once

#include <cstdint>

#include "platform/AccessibilityElement.hpp"

namespace plim {

// Where the transcript goes: the application that was frontmost when the dictation started,
// and the element that had keyboard focus in it (null when it reported none).
struct FocusTarget {
    std::int32_t pid = 0;
    AccessibilityElement application;
    AccessibilityElement element;
};

}  // namespace plim
