#pragma once

// Editing another application's text field through its accessible text.

#include <string>

#include "platform/linux/insertion/AtspiElement.hpp"

namespace plim::linux_desktop {

// Replaces the field's selection with `value`, or inserts it at the caret, and succeeds only
// when reading the field back shows that its text changed. On any failure after the selection
// was removed, the selection is put back and selected again.
AccessibilityStatus replaceSelection(AtspiAccessible* accessible, const std::string& value);

}  // namespace plim::linux_desktop
