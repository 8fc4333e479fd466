#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "platform/AccessibilityElement.hpp"

namespace plim {

// The outcome of a call into another application's accessibility interface. Anything but
// `success` is a failure; the other codes only tell failures apart for whoever looks.
enum class AccessibilityStatus {
    success,
    failure,
    // The target did not answer in time (a frozen or busy application).
    cannotComplete,
    // The element does not have the attribute or does not support the operation.
    attributeUnsupported,
    // The element no longer exists.
    invalidElement,
};

// A value read from an element. A successful read may still produce nothing, or a value
// of a kind the reader did not ask for; callers check both.
struct OtherAccessibilityValue {
    friend bool operator==(const OtherAccessibilityValue&,
                           const OtherAccessibilityValue&) = default;
};
using AccessibilityValue =
    std::variant<std::monostate, AccessibilityElement, std::string, OtherAccessibilityValue>;

struct AccessibilityRead {
    AccessibilityStatus status = AccessibilityStatus::failure;
    AccessibilityValue value;
};

// What kind of element has the focus, as far as inserting text cares.
enum class ElementRole {
    // A password-style field: its text is never written.
    secureText,
    // A terminal's screen, which pastes with the terminal's own chord.
    terminal,
    // A field or text area whose text the user edits.
    editableText,
    other,
};

struct RoleRead {
    AccessibilityStatus status = AccessibilityStatus::failure;
    ElementRole role = ElementRole::other;
};

// The accessibility interface of the desktop: trust, elements of other applications, the
// reads and writes text insertion needs. Every call answers; none throws. Calls that talk to
// another application return within a short bound even when it is frozen; the ones that may
// take long (a field's whole text, a write confirmed by reading back) answer later, on the main
// thread, never inside the call.
class Accessibility {
public:
    // How far an application takes part in the accessibility interface.
    enum class Participation {
        // Its elements can be read.
        exposed,
        // Its toolkit can expose its elements but does not now (it started before the
        // desktop announced assistive technologies): nothing in it can be checked.
        hidden,
        // It shows its windows but the fields of the pages inside them only when started
        // with its own switch (Chromium and the applications built on it).
        pageHidden,
        // It has no accessibility support at all.
        none,
    };

    virtual ~Accessibility() = default;

    // Whether this process may read and write other applications' interfaces. Shows nothing.
    virtual bool isProcessTrusted() = 0;
    // The same question, asked so that the desktop offers the user the way to grant it.
    // Does not wait for the user.
    virtual bool isProcessTrustedWithPrompt() = 0;
    // The sentence that tells the user why the trust is missing and how it is granted.
    virtual std::string notTrustedGuidance() = 0;

    // The element that stands for the whole application with this process id. Always made;
    // whether it answers shows only when it is read.
    virtual AccessibilityElement applicationElement(std::int32_t pid) = 0;

    // The element that has keyboard focus inside `application`.
    virtual AccessibilityRead focusedElement(const AccessibilityElement& application) = 0;
    // The element's role; only a successful read tells it.
    virtual RoleRead role(const AccessibilityElement& element) = 0;

    // Whether `application` can show its elements to this process.
    virtual Participation participation(const AccessibilityElement& application) = 0;
    // The element's whole text, as a string.
    using ReadDone = std::function<void(AccessibilityRead)>;
    virtual void readValue(const AccessibilityElement& element, ReadDone done) = 0;

    // Marks `application` as the focused application.
    virtual AccessibilityStatus setFocused(const AccessibilityElement& application,
                                           bool focused) = 0;

    // Whether the element's selected text can be replaced; `settable` is filled in on success.
    virtual AccessibilityStatus isSelectedTextSettable(const AccessibilityElement& element,
                                                       bool& settable) = 0;
    // Replaces the element's selected text (inserts at the caret when nothing is selected).
    // `success` means the text is known to have arrived; `cannotComplete` that the text was
    // sent but whether it arrived could not be read back, so nothing more may be written.
    using WriteDone = std::function<void(AccessibilityStatus)>;
    virtual void setSelectedText(const AccessibilityElement& element, const std::string& text,
                                 WriteDone done) = 0;

    // Whether two references denote the same user-interface element.
    virtual bool isEqual(const AccessibilityElement& a, const AccessibilityElement& b) = 0;
};

}  // namespace plim
