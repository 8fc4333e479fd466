#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/AccessibilityError.hpp"
#include "insertion/ClipboardSnapshot.hpp"
#include "insertion/DictationFocus.hpp"
#include "insertion/FocusTarget.hpp"
#include "insertion/InjectionResult.hpp"
#include "insertion/InsertionPorts.hpp"
#include "insertion/PasteChord.hpp"
#include "platform/Accessibility.hpp"
#include "platform/KeyEvents.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Pasteboard.hpp"
#include "platform/Workspace.hpp"

namespace plim {

// Remembers where the user was typing when a dictation starts and puts the transcript back
// there, and nowhere else: directly into the field when its toolkit allows, else by a
// synthesized paste with the user's clipboard put back afterwards; when neither is safe the
// transcript is only copied and the reason returned.
//
// A paste counts only where it can have worked: the application's field must have been
// checked (an application that could show its fields but does not gets no keystroke), the
// keystroke must be one the application pastes with (terminals and editors that yank have
// their own), it must be able to reach the window in front, and where the field's text can be
// read, the transcript must show in it before the paste counts. Where nothing can be read, the
// paste counts but the transcript stays on the clipboard: the user's earlier copy is not put
// back over words that may not have arrived. Keeps no state between calls; what outlives a call is
// the watch on the field and the clipboard restore it schedules.
class FocusInjector final : public DictationFocus {
public:
    static constexpr Clock::duration clipboardRestoreDelay = std::chrono::milliseconds(250);
    // How often a field that took a paste is read to see the text arrive, and for how long:
    // browsers and mail composers (Gecko) show a field's new text late, up to 2.7 s measured.
    static constexpr Clock::duration pasteCheckInterval = std::chrono::milliseconds(25);
    static constexpr Clock::duration pasteCheckLimit = std::chrono::seconds(4);
    // How long the loop turns between writing the clipboard and the keystroke: the target may
    // need to learn what the clipboard now offers (5 ms sufficed for a terminal on an idle
    // machine; none lost every paste).
    static constexpr Clock::duration pasteSettleDelay = std::chrono::milliseconds(50);
    // How long the user's clipboard may take to hand over its contents before a paste, in all:
    // what a slow or frozen owner has not given by then is not put back.
    static constexpr Clock::duration clipboardSnapshotBudget = std::chrono::milliseconds(500);

    static constexpr const char* focusChangedMessage =
        "Target focus changed; transcript was copied instead.";
    static constexpr const char* secureFieldMessage =
        "Secure fields are never filled; transcript was copied instead.";
    static constexpr const char* pasteFailedMessage =
        "Plim could not send the paste command; transcript was copied instead.";
    static constexpr const char* uncheckedFieldMessage =
        "The target field could not be checked; transcript was copied instead.";
    static constexpr const char* hiddenPageMessage =
        "This application shows its page fields only when started with "
        "--force-renderer-accessibility; transcript was copied instead.";
    static constexpr const char* inputMethodMessage =
        "The transcript was typed through the input method, which cannot confirm that it "
        "arrived; it was copied as well.";

    FocusInjector(MainLoop& loop, InsertionPorts ports,
                  PasteChords chords = PasteChords::builtIn());

    // Focus capture and verification.
    bool requestAccessibilityTrust() override;
    std::string notTrustedGuidance() override;
    Result<FocusTarget, AccessibilityError> capture() override;
    bool verifyApplication(const FocusTarget& target);
    bool verify(const FocusTarget& target);
    // Whether the window in front is still the captured one, where the desktop names windows.
    bool verifyWindow(const FocusTarget& target);
    bool isSecureTextField(const AccessibilityElement& element);

    // Insertion.
    void copy(const std::string& text) override;
    void insert(const std::string& text, const FocusTarget& target,
                InsertCompletion completion) override;
    // The chord that pastes into the target: the user's or the built-in one for its kind of
    // application, a terminal's for a terminal screen, else the desktop's usual one.
    PasteChord pasteChordFor(const FocusTarget& target);
    // With `watchField`, a field whose text can be read must show the transcript, or the paste
    // failed.
    // Waits for the user's clipboard (and the selection, when the chord pastes from it) to be
    // copied out, and for the field's text, on the loop: this object must outlive the loop's
    // pending work.
    void pasteIntoApplication(const std::string& text, const FocusTarget& target,
                              const PasteChord& chord, bool watchField,
                              InsertCompletion completion);
    bool postPaste(const PasteChord& chord);
    static bool shouldRestoreClipboard(std::int64_t currentChangeCount,
                                       std::int64_t programChangeCount) {
        return currentChangeCount == programChangeCount;
    }

private:
    // What insert decides without waiting; nothing when it handed over to a paste.
    // Commits through the input method into a field that cannot be checked; the transcript
    // stays on the clipboard, as arrival cannot be read back.
    void typeThroughInputMethod(const std::string& text, const FocusTarget& target,
                                InsertCompletion completion);
    std::optional<InjectionResult> insertNow(const std::string& text, const FocusTarget& target,
                                             InsertCompletion& completion);
    // The focused element of `application`, when the read yields one.
    AccessibilityElement readFocusedElement(const AccessibilityElement& application);
    void activateIfRunning(const FocusTarget& target);
    // The clipboards a paste with `chord` writes, copied out, then `then`.
    void snapshotBuffers(const PasteChord& chord,
                         std::function<void(std::vector<ClipboardSnapshot>)> then);
    // The keystroke itself, once the snapshots and the field's earlier text are in hand.
    void paste(const std::string& text, const FocusTarget& target, const PasteChord& chord,
               std::vector<ClipboardSnapshot> snapshots, std::optional<std::string> textBefore,
               InsertCompletion completion);

    struct PendingPaste;
    // The keystroke and the watch, once the clipboard has settled.
    void sendPaste(PendingPaste pending);

    MainLoop& loop_;
    InsertionPorts ports_;
    PasteChords chords_;
};

}  // namespace plim
