#pragma once

// Editing another application's text field through its accessible text.

#include <functional>
#include <optional>
#include <string>

#include "platform/linux/insertion/AtspiElement.hpp"

namespace plim::linux_desktop {

// The field's whole text; none when it cannot be read.
std::optional<std::string> wholeText(AtspiText* text);

// The field's whole text, asked over the accessibility bus without waiting: `done` runs later on
// the main loop with the text, or none when it cannot be read. A large document's text is
// carried and decoded off the main thread.
using WholeTextDone = std::function<void(std::optional<std::string>)>;
void readWholeText(const AtspiElement& element, WholeTextDone done);

// Replaces the field's selection with `value`, or inserts it at the caret, and succeeds only
// when reading the field back shows that its text changed; the reads back wait on the main
// loop, and `done` runs there. When the field cannot be read back after the write, answers
// `cannotComplete` and touches nothing more. On any other failure after the selection was
// removed, the selection is put back and selected again.
void replaceSelection(const AtspiElement& element, const std::string& value,
                      std::function<void(AccessibilityStatus)> done);

}  // namespace plim::linux_desktop
