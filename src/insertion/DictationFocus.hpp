#pragma once

#include <functional>
#include <string>

#include "core/AccessibilityError.hpp"
#include "core/Result.hpp"
#include "insertion/FocusTarget.hpp"
#include "insertion/InjectionResult.hpp"

namespace plim {

// What the dictation controller needs of focus capture and text insertion.
class DictationFocus {
public:
    virtual ~DictationFocus() = default;
    virtual bool requestAccessibilityTrust() = 0;
    // The platform's sentence for a refused trust: why, and how the user grants it.
    virtual std::string notTrustedGuidance() = 0;
    virtual Result<FocusTarget, AccessibilityError> capture() = 0;
    // Replaces the clipboard's contents with `text` as plain text.
    virtual void copy(const std::string& text) = 0;
    // Puts `text` into `target` and tells `completion` what became of it, on the main thread:
    // at once, or after watching the field take a paste.
    using InsertCompletion = std::function<void(InjectionResult)>;
    virtual void insert(const std::string& text, const FocusTarget& target,
                        InsertCompletion completion) = 0;
};

}  // namespace plim
