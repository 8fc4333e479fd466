#include "insertion/FocusInjector.hpp"

#include <memory>
#include <stop_token>

#include "platform/Task.hpp"

namespace plim {

namespace {

std::optional<std::string> textOf(const AccessibilityRead& read) {
    if (read.status != AccessibilityStatus::success) return std::nullopt;
    auto* text = std::get_if<std::string>(&read.value);
    if (!text) return std::nullopt;
    return *text;
}

// Whether a field's text shows the transcript: a terminal wraps long lines, which its text may
// show as line breaks.
bool showsTranscript(std::string text, std::string transcript) {
    if (text.find(transcript) != std::string::npos) return true;
    std::erase(text, '\n');
    std::erase(transcript, '\n');
    return text.find(transcript) != std::string::npos;
}

// The program's own write into one buffer, and what it held before.
struct BufferRestore {
    ClipboardSnapshot snapshot;
    std::int64_t programChangeCount = 0;
};

// A paste in flight: the field it went to, what the field held before, and the buffers to put
// back. Lives in the waits on the loop, not in the injector.
struct PasteWatch {
    MainLoop& loop;
    Accessibility& accessibility;
    Pasteboard& pasteboard;
    std::vector<BufferRestore> restores;
    AccessibilityElement field;
    std::optional<std::string> textBefore;
    std::string transcript;
    // What the user is told when the text never shows.
    const char* unchangedMessage;
    DictationFocus::InsertCompletion completion;
    Clock::time_point pastedAt;
    bool reported = false;

    void report(InjectionResult result) {
        if (reported) return;
        reported = true;
        completion(std::move(result));
    }

    // Each buffer comes back only while its own count shows our write: a buffer the user has
    // changed since keeps the newer contents.
    void restoreClipboard() {
        for (const auto& restore : restores) {
            if (FocusInjector::shouldRestoreClipboard(
                    pasteboard.changeCount(restore.snapshot.buffer), restore.programChangeCount)) {
                restore.snapshot.restore(pasteboard);
            }
        }
    }
};

void checkPaste(const std::shared_ptr<PasteWatch>& watch);

void readPastedField(const std::shared_ptr<PasteWatch>& watch) {
    watch->accessibility.readValue(watch->field, [watch](AccessibilityRead read) {
        const auto elapsed = watch->loop.now() - watch->pastedAt;
        const auto text = textOf(read);
        if (!text) {
            watch->report(InjectionResult::copied(FocusInjector::uncheckedFieldMessage));
            return;
        }
        if (*text != *watch->textBefore && showsTranscript(*text, watch->transcript)) {
            watch->report(InjectionResult::inserted());
            const auto left = FocusInjector::clipboardRestoreDelay - elapsed;
            sleep(watch->loop, left > Clock::duration::zero() ? left : Clock::duration::zero(),
                  std::stop_token{}, [watch] { watch->restoreClipboard(); });
            return;
        }
        if (elapsed >= FocusInjector::pasteCheckLimit) {
            watch->report(InjectionResult::copied(watch->unchangedMessage));
            return;
        }
        checkPaste(watch);
    });
}

// Reads the field until its text changes; the earlier clipboard comes back no sooner than the
// usual delay after the keystroke. Text that stays as it was for the whole watch means the
// keystroke did nothing: the transcript stays on the clipboard.
// A field that stops answering proves nothing either way: its application is busy and may
// take the paste late or never, so the user is told and the transcript stays. One read at a
// time: the next waits for the answer to the last.
void checkPaste(const std::shared_ptr<PasteWatch>& watch) {
    sleep(watch->loop, FocusInjector::pasteCheckInterval, std::stop_token{},
          [watch] { readPastedField(watch); });
}

}  // namespace

// A paste waiting for its keystroke: the clipboard already holds the transcript.
struct FocusInjector::PendingPaste {
    std::string text;
    FocusTarget target;
    PasteChord chord;
    std::vector<BufferRestore> restores;
    std::optional<std::string> textBefore;
    InsertCompletion completion;
};

FocusInjector::FocusInjector(MainLoop& loop, InsertionPorts ports, PasteChords chords)
    : loop_(loop), ports_(ports), chords_(std::move(chords)) {}

// ---- focus capture and verification

bool FocusInjector::requestAccessibilityTrust() {
    return ports_.accessibility.isProcessTrustedWithPrompt();
}

std::string FocusInjector::notTrustedGuidance() {
    return ports_.accessibility.notTrustedGuidance();
}

Result<FocusTarget, AccessibilityError> FocusInjector::capture() {
    if (!ports_.accessibility.isProcessTrusted()) {
        return AccessibilityError::notTrusted(notTrustedGuidance());
    }
    // Our own process is a target like any other: the user may dictate into our own window.
    const auto pid = ports_.workspace.frontmostApplication();
    if (!pid) {
        // A window the desktop names without its process (a Wayland terminal without
        // accessibility) is still where the user was typing: the window stands for the
        // application, and only a paste can reach it.
        const WindowId window = ports_.workspace.frontmostWindow();
        if (window == noWindow) return AccessibilityError::noFocusedApplication();
        return FocusTarget{0, nullptr, nullptr, window};
    }
    AccessibilityElement application = ports_.accessibility.applicationElement(*pid);
    AccessibilityElement element = readFocusedElement(application);
    return FocusTarget{*pid, std::move(application), std::move(element),
                       ports_.workspace.frontmostWindow()};
}

AccessibilityElement FocusInjector::readFocusedElement(const AccessibilityElement& application) {
    AccessibilityRead read = ports_.accessibility.focusedElement(application);
    if (read.status != AccessibilityStatus::success) return nullptr;
    auto* element = std::get_if<AccessibilityElement>(&read.value);
    return element ? *element : nullptr;
}

bool FocusInjector::verifyApplication(const FocusTarget& target) {
    if (target.pid == 0) {
        return target.window != noWindow && ports_.workspace.frontmostWindow() == target.window;
    }
    const auto frontmost = ports_.workspace.frontmostApplication();
    if (!frontmost || *frontmost != target.pid) return false;
    return ports_.workspace.isRunning(target.pid);
}

bool FocusInjector::verify(const FocusTarget& target) {
    if (!verifyApplication(target) || !target.element) return false;
    const AccessibilityElement current = readFocusedElement(target.application);
    return current && ports_.accessibility.isEqual(current, target.element);
}

bool FocusInjector::verifyWindow(const FocusTarget& target) {
    return target.window == noWindow || ports_.workspace.frontmostWindow() == target.window;
}

bool FocusInjector::isSecureTextField(const AccessibilityElement& element) {
    if (!element) return false;
    const RoleRead read = ports_.accessibility.role(element);
    return read.status == AccessibilityStatus::success && read.role == ElementRole::secureText;
}

// ---- insertion

void FocusInjector::copy(const std::string& text) {
    ports_.pasteboard.clearContents();
    ports_.pasteboard.setString(text);
}

void FocusInjector::activateIfRunning(const FocusTarget& target) {
    if (target.pid == 0 ? target.window != noWindow : ports_.workspace.isRunning(target.pid)) {
        ports_.workspace.activate(target.pid, target.window);
    }
}

PasteChord FocusInjector::pasteChordFor(const FocusTarget& target) {
    if (auto chord = chords_.find(ports_.workspace.applicationClasses(target.pid, target.window)))
        return *chord;
    if (target.element) {
        const RoleRead read = ports_.accessibility.role(target.element);
        if (read.status == AccessibilityStatus::success && read.role == ElementRole::terminal) {
            return PasteChord::terminal();
        }
    }
    return PasteChord::standard();
}

void FocusInjector::insert(const std::string& text, const FocusTarget& target,
                           InsertCompletion completion) {
    if (auto result = insertNow(text, target, completion)) completion(std::move(*result));
}

std::optional<InjectionResult> FocusInjector::insertNow(const std::string& text,
                                                        const FocusTarget& target,
                                                        InsertCompletion& completion) {
    const auto copied = [&](const char* reason) {
        copy(text);
        return InjectionResult::copied(reason);
    };
    if (!verifyApplication(target)) return copied(focusChangedMessage);
    if (!target.element) {
        // Without a field there is nothing to check. Only an application that could never
        // show one gets a blind paste, and a terminal known by its kind: a terminal has no
        // fields to fill, and its screen is where the user was typing.
        const auto known =
            chords_.find(ports_.workspace.applicationClasses(target.pid, target.window));
        // A window known only by the desktop's window list cannot be asked whether it shows
        // fields: it may be a browser page with a password input in front.
        if (!known && target.pid == 0) return copied(uncheckedFieldMessage);
        if (!known) {
            switch (ports_.accessibility.participation(target.application)) {
                case Accessibility::Participation::none:
                    break;
                // The page's fields cannot be checked, but the application turns the input
                // method off in its password inputs; else the sentence says how to show them.
                case Accessibility::Participation::pageHidden:
                    if (!ports_.inputMethod) return copied(hiddenPageMessage);
                    typeThroughInputMethod(text, target, std::move(completion));
                    return std::nullopt;
                case Accessibility::Participation::exposed:
                case Accessibility::Participation::hidden:
                    return copied(uncheckedFieldMessage);
            }
        }
        pasteIntoApplication(text, target, known.value_or(PasteChord::standard()), false,
                             std::move(completion));
        return std::nullopt;
    }
    if (isSecureTextField(target.element)) return copied(secureFieldMessage);
    activateIfRunning(target);
    (void)ports_.accessibility.setFocused(target.application, true);
    if (!verify(target)) return copied(focusChangedMessage);
    const auto pasteInstead = [this, text, target](InsertCompletion done) {
        pasteIntoApplication(text, target, pasteChordFor(target), true, std::move(done));
    };
    bool settable = false;
    if (ports_.accessibility.isSelectedTextSettable(target.element, settable) !=
            AccessibilityStatus::success ||
        !settable) {
        pasteInstead(std::move(completion));
        return std::nullopt;
    }
    ports_.accessibility.setSelectedText(
        target.element, text,
        [this, text, pasteInstead,
         completion = std::move(completion)](AccessibilityStatus status) mutable {
            switch (status) {
                case AccessibilityStatus::success:
                    completion(InjectionResult::inserted());
                    return;
                case AccessibilityStatus::cannotComplete:
                    // The text may be in the field already: a paste on top could put it there
                    // twice.
                    copy(text);
                    completion(InjectionResult::copied(uncheckedFieldMessage));
                    return;
                default:
                    pasteInstead(std::move(completion));
            }
        });
    return std::nullopt;
}

void FocusInjector::typeThroughInputMethod(const std::string& text, const FocusTarget& target,
                                           InsertCompletion completion) {
    activateIfRunning(target);
    copy(text);
    ports_.inputMethod->commit(
        text, [this, target, completion = std::move(completion)](InputMethod::Outcome outcome) {
            switch (outcome) {
                case InputMethod::Outcome::committed:
                    // Committed to whatever had the keyboard: right only if that is still
                    // the captured application.
                    completion(InjectionResult::copied(
                        verifyApplication(target) ? inputMethodMessage : focusChangedMessage));
                    return;
                case InputMethod::Outcome::secureField:
                    completion(InjectionResult::copied(secureFieldMessage));
                    return;
                case InputMethod::Outcome::unavailable:
                    completion(InjectionResult::copied(hiddenPageMessage));
                    return;
            }
        });
}

void FocusInjector::snapshotBuffers(const PasteChord& chord,
                                    std::function<void(std::vector<ClipboardSnapshot>)> then) {
    ClipboardSnapshot::take(
        loop_, ports_.pasteboard, PasteboardBuffer::clipboard, clipboardSnapshotBudget,
        [this, fromSelection = chord.fromSelection,
         then = std::move(then)](ClipboardSnapshot clipboard) mutable {
            std::vector<ClipboardSnapshot> snapshots{std::move(clipboard)};
            if (!fromSelection) {
                then(std::move(snapshots));
                return;
            }
            ClipboardSnapshot::take(loop_, ports_.pasteboard, PasteboardBuffer::selection,
                                    clipboardSnapshotBudget,
                                    [snapshots = std::move(snapshots),
                                     then = std::move(then)](ClipboardSnapshot selection) mutable {
                                        snapshots.push_back(std::move(selection));
                                        then(std::move(snapshots));
                                    });
        });
}

void FocusInjector::pasteIntoApplication(const std::string& text, const FocusTarget& target,
                                         const PasteChord& chord, bool watchField,
                                         InsertCompletion completion) {
    snapshotBuffers(chord, [this, text, target, chord, watchField,
                            completion = std::move(completion)](
                               std::vector<ClipboardSnapshot> snapshots) mutable {
        if (!watchField || !target.element) {
            paste(text, target, chord, std::move(snapshots), std::nullopt, std::move(completion));
            return;
        }
        ports_.accessibility.readValue(
            target.element, [this, text, target, chord, snapshots = std::move(snapshots),
                             completion = std::move(completion)](AccessibilityRead read) mutable {
                paste(text, target, chord, std::move(snapshots), textOf(read),
                      std::move(completion));
            });
    });
}

void FocusInjector::paste(const std::string& text, const FocusTarget& target,
                          const PasteChord& chord, std::vector<ClipboardSnapshot> snapshots,
                          std::optional<std::string> textBefore, InsertCompletion completion) {
    activateIfRunning(target);
    copy(text);
    if (chord.fromSelection) ports_.pasteboard.setSelectionString(text);
    std::vector<BufferRestore> restores;
    for (auto& snapshot : snapshots) {
        const std::int64_t count = ports_.pasteboard.changeCount(snapshot.buffer);
        restores.push_back({std::move(snapshot), count});
    }
    // Applications that watch the clipboard ask its new owner what it offers before they let
    // a paste through (a terminal that got the keystroke first pasted nothing): the loop turns
    // to answer them before the keystroke.
    auto pending = std::make_shared<PendingPaste>(PendingPaste{
        text, target, chord, std::move(restores), std::move(textBefore), std::move(completion)});
    sleep(loop_, pasteSettleDelay, std::stop_token{},
          [this, pending] { sendPaste(std::move(*pending)); });
}

void FocusInjector::sendPaste(PendingPaste pending) {
    const FocusTarget& target = pending.target;
    auto& completion = pending.completion;
    // Past this point the transcript stays on the clipboard on every way out: the user can
    // still paste it by hand, so the earlier clipboard is not brought back. The window is
    // checked last: the snapshot may have waited on another program while the user moved
    // between two windows of the target.
    if (!verifyApplication(target) || !verifyWindow(target)) {
        completion(InjectionResult::copied(focusChangedMessage));
        return;
    }
    if (!ports_.keyEvents.reachesFrontmostWindow() || !postPaste(pending.chord)) {
        completion(InjectionResult::copied(pasteFailedMessage));
        return;
    }
    // The target asks for the pasted data a few milliseconds after the keystroke; putting
    // the old clipboard back before that would paste the old contents instead. Nothing
    // cancels these waits, and they must not reach into this object.
    if (!pending.textBefore) {
        // Nothing to compare: the keystroke counts, but nothing shows whether it arrived, so
        // the transcript stays on the clipboard for a paste by hand.
        completion(InjectionResult::inserted());
        return;
    }
    // A terminal's screen shows what the program in it prints, not what was typed (a program
    // that reads a password prints nothing): a screen that stays as it was proves nothing.
    const RoleRead role = ports_.accessibility.role(target.element);
    const bool terminal =
        role.status == AccessibilityStatus::success && role.role == ElementRole::terminal;
    auto watch = std::make_shared<PasteWatch>(PasteWatch{
        loop_, ports_.accessibility, ports_.pasteboard, std::move(pending.restores), target.element,
        std::move(pending.textBefore), pending.text,
        terminal ? uncheckedFieldMessage : pasteFailedMessage, std::move(completion), loop_.now()});
    checkPaste(watch);
}

bool FocusInjector::postPaste(const PasteChord& chord) {
    return ports_.keyEvents.send(chord.keys);
}

}  // namespace plim
