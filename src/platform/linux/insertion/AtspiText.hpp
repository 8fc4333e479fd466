#pragma once

// Editing another application's text field through its accessible text.

#include <optional>
#include <string>

#include "platform/linux/insertion/AtspiElement.hpp"

namespace plim::linux_desktop {

// The field's whole text; none when it cannot be read.
std::optional<std::string> wholeText(AtspiText* text);

// Replaces the field's selection with `value`, or inserts it at the caret, and succeeds only
// when reading the field back shows that its text changed. When the field cannot be read back
// after the write, answers `cannotComplete` and touches nothing more. On any other failure
// after the selection was removed, the selection is put back and selected again.
AccessibilityStatus replaceSelection(AtspiAccessible* accessible, const std::string& value);

}  // namespace plim::linux_desktop
