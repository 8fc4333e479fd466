#pragma once

#include <optional>

#include "platform/linux/insertion/AtspiAccessibility.hpp"

namespace plim::linux_desktop {

// This process's application as Qt sees it: active with a focused widget, active without one,
// or no value when none of its windows is active.
std::optional<AccessibleApplicationState> qtOwnApplicationState();

// The accessibility interface with this process's own windows answered by Qt directly: calls
// into our own accessible interface are refused (they would wait for this very thread), yet
// the user may dictate into our settings window. The focused widget is the focused element; a
// line edit that hides what is typed is a secure field; line and text edits that are not
// read-only take the text directly. Everything else goes to `others`.
class QtOwnProcessAccessibility final : public Accessibility {
public:
    explicit QtOwnProcessAccessibility(Accessibility& others) : others_(others) {}

    bool isProcessTrusted() override { return others_.isProcessTrusted(); }
    bool isProcessTrustedWithPrompt() override { return others_.isProcessTrustedWithPrompt(); }
    std::string notTrustedGuidance() override { return others_.notTrustedGuidance(); }
    AccessibilityElement applicationElement(std::int32_t pid) override;
    AccessibilityRead focusedElement(const AccessibilityElement& application) override;
    RoleRead role(const AccessibilityElement& element) override;
    Participation participation(const AccessibilityElement& application) override;
    void readValue(const AccessibilityElement& element, ReadDone done) override;
    AccessibilityStatus setFocused(const AccessibilityElement& application, bool focused) override;
    AccessibilityStatus isSelectedTextSettable(const AccessibilityElement& element,
                                               bool& settable) override;
    void setSelectedText(const AccessibilityElement& element, const std::string& text,
                         WriteDone done) override;
    bool isEqual(const AccessibilityElement& a, const AccessibilityElement& b) override;

private:
    Accessibility& others_;
};

}  // namespace plim::linux_desktop
