#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/AccessibilityError.hpp"
#include "insertion/ClipboardSnapshot.hpp"
#include "insertion/DictationFocus.hpp"
#include "insertion/FocusTarget.hpp"
#include "insertion/InjectionResult.hpp"
#include "insertion/InsertionPorts.hpp"
#include "platform/Accessibility.hpp"
#include "platform/KeyEvents.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Pasteboard.hpp"
#include "platform/Workspace.hpp"

namespace plim {

// Remembers where the user was typing when a dictation starts and puts the transcript back
// there, and nowhere else: directly into the field when its toolkit allows, else by a
// synthesized paste with the user's clipboard put back afterwards; when neither is safe the
// transcript is only copied and the reason returned. Keeps no state between calls; the only
// thing that outlives a call is the clipboard restore it schedules.
class FocusInjector final : public DictationFocus {
public:
    static constexpr Clock::duration clipboardRestoreDelay = std::chrono::milliseconds(250);

    static constexpr const char* focusChangedMessage =
        "Target focus changed; transcript was copied instead.";
    static constexpr const char* secureFieldMessage =
        "Secure fields are never filled; transcript was copied instead.";
    static constexpr const char* pasteFailedMessage =
        "Plim could not send the paste command; transcript was copied instead.";

    FocusInjector(MainLoop& loop, InsertionPorts ports);

    // Focus capture and verification.
    bool requestAccessibilityTrust() override;
    Result<FocusTarget, AccessibilityError> capture() override;
    bool verifyApplication(const FocusTarget& target);
    bool verify(const FocusTarget& target);
    bool isSecureTextField(const AccessibilityElement& element);

    // Insertion.
    void copy(const std::string& text) override;
    InjectionResult insert(const std::string& text, const FocusTarget& target) override;
    InjectionResult pasteIntoApplication(const std::string& text, const FocusTarget& target);
    bool postPaste();
    static bool shouldRestoreClipboard(std::int64_t currentChangeCount,
                                       std::int64_t programChangeCount) {
        return currentChangeCount == programChangeCount;
    }

private:
    // The focused element of `application`, when the read yields one.
    AccessibilityElement readFocusedElement(const AccessibilityElement& application);
    void activateIfRunning(std::int32_t pid);
    void scheduleClipboardRestore(std::int64_t programChangeCount, ClipboardSnapshot snapshot);

    MainLoop& loop_;
    InsertionPorts ports_;
};

}  // namespace plim
