#include "insertion/FocusInjector.hpp"

#include <memory>
#include <stop_token>

#include "platform/Task.hpp"

namespace plim {

namespace {

std::optional<std::string> readText(Accessibility& accessibility,
                                    const AccessibilityElement& element) {
    if (!element) return std::nullopt;
    AccessibilityRead read = accessibility.value(element);
    if (read.status != AccessibilityStatus::success) return std::nullopt;
    auto* text = std::get_if<std::string>(&read.value);
    if (!text) return std::nullopt;
    return *text;
}

// A paste in flight: the field it went to, what the field held before, and the clipboard to
// put back. Lives in the waits on the loop, not in the injector.
struct PasteWatch {
    MainLoop& loop;
    Accessibility& accessibility;
    Pasteboard& pasteboard;
    std::int64_t programChangeCount;
    ClipboardSnapshot snapshot;
    AccessibilityElement field;
    std::optional<std::string> textBefore;
    DictationFocus::InsertCompletion completion;
    Clock::time_point pastedAt;
    bool reported = false;

    void report(InjectionResult result) {
        if (reported) return;
        reported = true;
        completion(std::move(result));
    }

    void restoreClipboard() {
        if (FocusInjector::shouldRestoreClipboard(pasteboard.changeCount(), programChangeCount)) {
            snapshot.restore(pasteboard);
        }
    }
};

// Reads the field until its text changes; the earlier clipboard comes back no sooner than the
// usual delay after the keystroke. Text that stays as it was for the whole watch means the
// keystroke did nothing: the transcript stays on the clipboard.
// A field that stops answering proves nothing either way: its application is busy and may
// take the paste late or never, so the user is told and the transcript stays.
void checkPaste(const std::shared_ptr<PasteWatch>& watch) {
    const auto elapsed = watch->loop.now() - watch->pastedAt;
    const auto text = readText(watch->accessibility, watch->field);
    if (!text) {
        watch->report(InjectionResult::copied(FocusInjector::uncheckedFieldMessage));
        return;
    }
    if (*text != *watch->textBefore) {
        watch->report(InjectionResult::inserted());
        const auto left = FocusInjector::clipboardRestoreDelay - elapsed;
        sleep(watch->loop, left > Clock::duration::zero() ? left : Clock::duration::zero(),
              std::stop_token{}, [watch] { watch->restoreClipboard(); });
        return;
    }
    if (elapsed >= FocusInjector::pasteCheckLimit) {
        watch->report(InjectionResult::copied(FocusInjector::pasteFailedMessage));
        return;
    }
    sleep(watch->loop, FocusInjector::pasteCheckInterval, std::stop_token{},
          [watch] { checkPaste(watch); });
}

}  // namespace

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
    if (!pid) return AccessibilityError::noFocusedApplication();
    AccessibilityElement application = ports_.accessibility.applicationElement(*pid);
    AccessibilityElement element = readFocusedElement(application);
    return FocusTarget{*pid, std::move(application), std::move(element)};
}

AccessibilityElement FocusInjector::readFocusedElement(const AccessibilityElement& application) {
    AccessibilityRead read = ports_.accessibility.focusedElement(application);
    if (read.status != AccessibilityStatus::success) return nullptr;
    auto* element = std::get_if<AccessibilityElement>(&read.value);
    return element ? *element : nullptr;
}

bool FocusInjector::verifyApplication(const FocusTarget& target) {
    const auto frontmost = ports_.workspace.frontmostApplication();
    if (!frontmost || *frontmost != target.pid) return false;
    return ports_.workspace.isRunning(target.pid);
}

bool FocusInjector::verify(const FocusTarget& target) {
    if (!verifyApplication(target) || !target.element) return false;
    const AccessibilityElement current = readFocusedElement(target.application);
    return current && ports_.accessibility.isEqual(current, target.element);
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

void FocusInjector::activateIfRunning(std::int32_t pid) {
    if (ports_.workspace.isRunning(pid)) ports_.workspace.activate(pid);
}

PasteChord FocusInjector::pasteChordFor(const FocusTarget& target) {
    if (auto chord = chords_.find(ports_.workspace.applicationClasses(target.pid))) return *chord;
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
        const auto known = chords_.find(ports_.workspace.applicationClasses(target.pid));
        if (!known && ports_.accessibility.participation(target.application) !=
                          Accessibility::Participation::none) {
            return copied(uncheckedFieldMessage);
        }
        pasteIntoApplication(text, target, known.value_or(PasteChord::standard()), false,
                             std::move(completion));
        return std::nullopt;
    }
    if (isSecureTextField(target.element)) return copied(secureFieldMessage);
    activateIfRunning(target.pid);
    (void)ports_.accessibility.setFocused(target.application, true);
    if (!verify(target)) return copied(focusChangedMessage);
    bool settable = false;
    if (ports_.accessibility.isSelectedTextSettable(target.element, settable) ==
            AccessibilityStatus::success &&
        settable) {
        switch (ports_.accessibility.setSelectedText(target.element, text)) {
            case AccessibilityStatus::success:
                return InjectionResult::inserted();
            case AccessibilityStatus::cannotComplete:
                // The text may be in the field already: a paste on top could put it there
                // twice.
                return copied(uncheckedFieldMessage);
            default:
                break;
        }
    }
    // A terminal's screen shows what the program in it prints, not what was typed (a program
    // that reads a password prints nothing): its text proves nothing about a paste.
    const PasteChord chord = pasteChordFor(target);
    pasteIntoApplication(text, target, chord, chord == PasteChord::standard(),
                         std::move(completion));
    return std::nullopt;
}

void FocusInjector::pasteIntoApplication(const std::string& text, const FocusTarget& target,
                                         const PasteChord& chord, bool watchField,
                                         InsertCompletion completion) {
    ClipboardSnapshot snapshot(ports_.pasteboard);
    const std::optional<std::string> textBefore =
        watchField ? readText(ports_.accessibility, target.element) : std::nullopt;
    activateIfRunning(target.pid);
    copy(text);
    if (chord.fromSelection) ports_.pasteboard.setSelectionString(text);
    const std::int64_t programChangeCount = ports_.pasteboard.changeCount();
    // Past this point the transcript stays on the clipboard on every way out: the user can
    // still paste it by hand, so the earlier clipboard is not brought back.
    if (!verifyApplication(target)) {
        completion(InjectionResult::copied(focusChangedMessage));
        return;
    }
    if (!ports_.keyEvents.reachesFrontmostWindow() || !postPaste(chord)) {
        completion(InjectionResult::copied(pasteFailedMessage));
        return;
    }
    watchPaste(programChangeCount, std::move(snapshot), target.element, textBefore,
               std::move(completion));
}

bool FocusInjector::postPaste(const PasteChord& chord) {
    return ports_.keyEvents.send(chord.keys);
}

void FocusInjector::watchPaste(std::int64_t programChangeCount, ClipboardSnapshot snapshot,
                               AccessibilityElement field, std::optional<std::string> textBefore,
                               InsertCompletion completion) {
    // The target asks for the pasted data a few milliseconds after the keystroke; putting
    // the old clipboard back before that would paste the old contents instead. Nothing
    // cancels these waits, and they must not reach into this object.
    auto watch = std::make_shared<PasteWatch>(PasteWatch{
        loop_, ports_.accessibility, ports_.pasteboard, programChangeCount, std::move(snapshot),
        std::move(field), std::move(textBefore), std::move(completion), loop_.now()});
    if (!watch->textBefore) {
        // Nothing to compare: the keystroke counts, as it always has.
        watch->report(InjectionResult::inserted());
        sleep(loop_, clipboardRestoreDelay, std::stop_token{},
              [watch] { watch->restoreClipboard(); });
        return;
    }
    sleep(loop_, pasteCheckInterval, std::stop_token{}, [watch] { checkPaste(watch); });
}

}  // namespace plim
