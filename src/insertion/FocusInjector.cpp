#include "insertion/FocusInjector.hpp"

#include <memory>
#include <stop_token>

#include "platform/Task.hpp"

namespace plim {

FocusInjector::FocusInjector(MainLoop& loop, InsertionPorts ports) : loop_(loop), ports_(ports) {}

// ---- focus capture and verification

bool FocusInjector::requestAccessibilityTrust() {
    return ports_.accessibility.isProcessTrustedWithPrompt();
}

Result<FocusTarget, AccessibilityError> FocusInjector::capture() {
    if (!ports_.accessibility.isProcessTrusted()) return AccessibilityError::notTrusted;
    // Our own process is a target like any other: the user may dictate into our own window.
    const auto pid = ports_.workspace.frontmostApplication();
    if (!pid) return AccessibilityError::noFocusedApplication;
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
    AccessibilityRead read = ports_.accessibility.subrole(element);
    if (read.status != AccessibilityStatus::success) return false;
    auto* subrole = std::get_if<std::string>(&read.value);
    return subrole && *subrole == Accessibility::secureTextFieldSubrole;
}

// ---- insertion

void FocusInjector::copy(const std::string& text) {
    ports_.pasteboard.clearContents();
    ports_.pasteboard.setString(text);
}

void FocusInjector::activateIfRunning(std::int32_t pid) {
    if (ports_.workspace.isRunning(pid)) ports_.workspace.activate(pid);
}

InjectionResult FocusInjector::insert(const std::string& text, const FocusTarget& target) {
    if (!verifyApplication(target)) {
        copy(text);
        return InjectionResult::copied(focusChangedMessage);
    }
    // Without a field there is nothing to check: the application gets a paste.
    if (!target.element) return pasteIntoApplication(text, target);
    if (isSecureTextField(target.element)) {
        copy(text);
        return InjectionResult::copied(secureFieldMessage);
    }
    activateIfRunning(target.pid);
    (void)ports_.accessibility.setFocused(target.application, true);
    if (!verify(target)) {
        copy(text);
        return InjectionResult::copied(focusChangedMessage);
    }
    bool settable = false;
    if (ports_.accessibility.isSelectedTextSettable(target.element, settable) ==
            AccessibilityStatus::success &&
        settable &&
        ports_.accessibility.setSelectedText(target.element, text) ==
            AccessibilityStatus::success) {
        return InjectionResult::inserted();
    }
    return pasteIntoApplication(text, target);
}

InjectionResult FocusInjector::pasteIntoApplication(const std::string& text,
                                                    const FocusTarget& target) {
    ClipboardSnapshot snapshot(ports_.pasteboard);
    activateIfRunning(target.pid);
    copy(text);
    const std::int64_t programChangeCount = ports_.pasteboard.changeCount();
    // Past this point the transcript stays on the clipboard on every way out: the user can
    // still paste it by hand, so the earlier clipboard is not brought back.
    if (!verifyApplication(target)) return InjectionResult::copied(focusChangedMessage);
    if (!postPaste()) return InjectionResult::copied(pasteFailedMessage);
    scheduleClipboardRestore(programChangeCount, std::move(snapshot));
    return InjectionResult::inserted();
}

bool FocusInjector::postPaste() {
    using Source = KeyEvents::SourceState;
    KeyEvents& keys = ports_.keyEvents;
    auto source = keys.createSource(Source::combinedSession);
    if (!source) return false;
    auto keyDown = keys.createKeyboardEvent(*source, KeyEvents::keyCodeV, true);
    if (!keyDown) return false;
    auto keyUp = keys.createKeyboardEvent(*source, KeyEvents::keyCodeV, false);
    if (!keyUp) return false;
    keys.setFlags(*keyDown, KeyEvents::commandFlag);
    keys.setFlags(*keyUp, KeyEvents::commandFlag);
    keys.post(KeyEvents::Tap::hid, *keyDown);
    keys.post(KeyEvents::Tap::hid, *keyUp);
    return true;
}

void FocusInjector::scheduleClipboardRestore(std::int64_t programChangeCount,
                                             ClipboardSnapshot snapshot) {
    // The target asks for the pasted data a few milliseconds after the keystroke; putting
    // the old clipboard back before that would paste the old contents instead. Nothing
    // cancels this wait, and it must not reach into this object: it only needs the clipboard.
    Pasteboard* pasteboard = &ports_.pasteboard;
    auto kept = std::make_shared<const ClipboardSnapshot>(std::move(snapshot));
    sleep(loop_, clipboardRestoreDelay, std::stop_token{}, [pasteboard, programChangeCount, kept] {
        if (shouldRestoreClipboard(pasteboard->changeCount(), programChangeCount)) {
            kept->restore(*pasteboard);
        }
    });
}

}  // namespace plim
