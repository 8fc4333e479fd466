#pragma once

#include <optional>
#include <string>

#include "insertion/DictationFocus.hpp"
#include "support/QtTestSupport.hpp"

namespace plim::test {

// Inserts and waits, the event loop turning, for the outcome: a watched paste tells it only
// once the field has shown the text (or failed to).
inline InjectionResult insertAndWait(DictationFocus& focus, const std::string& text,
                                     const FocusTarget& target) {
    std::optional<InjectionResult> result;
    focus.insert(text, target, [&](InjectionResult r) { result = std::move(r); });
    waitUntil([&] { return result.has_value(); }, std::chrono::seconds(15));
    return result.value_or(InjectionResult::copied("<no outcome>"));
}

}  // namespace plim::test
