#include "platform/linux/insertion/AtspiAccessibility.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>

#include "platform/linux/insertion/AtspiBus.hpp"
#include "platform/linux/insertion/AtspiElement.hpp"
#include "platform/linux/insertion/AtspiText.hpp"
#include "platform/linux/insertion/AtspiTree.hpp"

namespace plim::linux_desktop {

namespace {

// libatspi can allow applications a longer timeout while they start up, counted from the
// moment this process first saw them, which is usually the capture of the dictation itself:
// a frozen application would then hold every call for up to that long. No such grace.
constexpr int noStartupGrace = -1;

// A browser whose page tree was built after it started (accessibility announced late) marks
// the page itself focused while the keyboard is in one of its fields, a password input as
// likely as any: the page names no field, and a paste would go wherever the keyboard is.
// A page that takes typing itself (a document in design mode) says so.
bool isPageWithoutField(AtspiAccessible* element) {
    GErrorSlot error;
    const AtspiRole role = atspi_accessible_get_role(element, error.out());
    if (error) return false;
    return (role == ATSPI_ROLE_DOCUMENT_WEB || role == ATSPI_ROLE_DOCUMENT_FRAME) &&
           !hasState(element, ATSPI_STATE_EDITABLE);
}

}  // namespace

std::optional<std::int32_t> frontmostOf(const std::vector<AccessibleApplicationState>& apps) {
    std::optional<std::int32_t> active;
    for (const auto& app : apps) {
        if (!app.hasActiveWindow) continue;
        if (app.hasFocusedElement) return app.pid;
        if (!active) active = app.pid;
    }
    return active;
}

AtspiAccessibility::AtspiAccessibility(DesktopSession session, OwnApplicationState ownApplication)
    : session_(session), ownApplication_(std::move(ownApplication)) {}

// libatspi keeps its connection for the life of the process; nothing to undo per adapter.
AtspiAccessibility::~AtspiAccessibility() = default;

bool AtspiAccessibility::ensureConnected() {
    if (connected_) return true;
    // libatspi's own state is per process, and so is this: after a failed set-up every
    // further call into it would end the process.
    static bool libraryUnusable = false;
    if (libraryUnusable || !accessibilityBusAnswers(session_)) return false;
    const int result = atspi_init();
    if (result != 0 && result != 1) {  // 1: already set up elsewhere in the process
        libraryUnusable = true;
        return false;
    }
    atspi_set_timeout(atspiCallTimeoutMs, noStartupGrace);
    connected_ = true;
    return true;
}

bool AtspiAccessibility::isProcessTrusted() {
    // Asked without starting anything: a desktop with accessibility off stays as it is.
    if (readIsEnabled(false) != true || !ensureConnected()) return false;
    GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return false;
    GErrorSlot error;
    atspi_accessible_get_child_count(desktop.get(), error.out());
    return !error;
}

bool AtspiAccessibility::isProcessTrustedWithPrompt() {
    if (isProcessTrusted()) return true;
    // Switching accessibility on is the desktop's own setting; toolkits that start from now
    // on take part, running ones may need a restart.
    requestEnabled();
    return isProcessTrusted();
}

std::string AtspiAccessibility::notTrustedGuidance() {
    const std::optional<bool> enabled = readIsEnabled(false);
    if (!enabled) {
        return "The desktop's accessibility service (AT-SPI) is not running. Install at-spi2-core, "
               "then log out and back in.";
    }
    if (!*enabled) {
        return "Accessibility is switched off on this desktop. Turn on assistive technologies in "
               "the desktop's accessibility settings, then try again.";
    }
    return "The desktop's accessibility service (AT-SPI) does not answer. Log out and back in, "
           "then try again.";
}

AccessibilityElement AtspiAccessibility::applicationElement(std::int32_t pid) {
    return std::make_shared<AtspiElement>(pid);
}

AccessibilityRead AtspiAccessibility::focusedElement(const AccessibilityElement& application) {
    const AtspiElement* app = asAtspi(application);
    if (!app || app->accessible || app->pid <= 0) return {AccessibilityStatus::invalidElement, {}};
    // Our own interface answers on this very thread: asking it would wait for ourselves.
    if (isOwnProcess(app->pid)) return {AccessibilityStatus::cannotComplete, {}};
    if (!ensureConnected()) return {AccessibilityStatus::failure, {}};
    auto applications = applicationsOf(app->pid);
    if (applications.empty()) return {AccessibilityStatus::invalidElement, {}};
    AccessibilityStatus status = AccessibilityStatus::success;
    for (auto& root : applications) {
        Search search = searchFocused(root.get());
        if (search.found && isPageWithoutField(search.found.get())) {
            return {AccessibilityStatus::success, std::monostate{}};
        }
        if (search.found) {
            return {AccessibilityStatus::success,
                    AccessibilityElement(std::make_shared<AtspiElement>(search.found.release()))};
        }
        if (search.status != AccessibilityStatus::success) status = search.status;
    }
    return {status, std::monostate{}};
}

RoleRead AtspiAccessibility::role(const AccessibilityElement& element) {
    const AtspiElement* e = asAtspi(element);
    if (!e || !e->accessible) return {AccessibilityStatus::invalidElement};
    GErrorSlot error;
    const AtspiRole role = atspi_accessible_get_role(e->accessible, error.out());
    if (error) return {statusOf(error.get())};
    switch (role) {
        case ATSPI_ROLE_PASSWORD_TEXT:
            return {AccessibilityStatus::success, ElementRole::secureText};
        case ATSPI_ROLE_TERMINAL:
            return {AccessibilityStatus::success, ElementRole::terminal};
        case ATSPI_ROLE_FILLER:
        case ATSPI_ROLE_PANEL:
            return {AccessibilityStatus::success, showsTerminalWithin(e->accessible)
                                                      ? ElementRole::terminal
                                                      : ElementRole::other};
        // A one-line entry, a text view, a paragraph of an editable document.
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_TEXT:
        case ATSPI_ROLE_PARAGRAPH:
        case ATSPI_ROLE_DOCUMENT_TEXT:
            return {AccessibilityStatus::success, ElementRole::editableText};
        default:
            return {AccessibilityStatus::success, ElementRole::other};
    }
}

Accessibility::Participation AtspiAccessibility::participation(
    const AccessibilityElement& application) {
    const AtspiElement* app = asAtspi(application);
    if (!app || app->pid <= 0) return Participation::none;
    if (ensureConnected()) {
        const auto applications = applicationsOf(app->pid);
        if (!applications.empty()) {
            const bool pagesHidden =
                std::all_of(applications.begin(), applications.end(),
                            [](const auto& root) { return isChromiumWithoutPages(root.get()); });
            return pagesHidden ? Participation::pageHidden : Participation::exposed;
        }
    }
    // Started before accessibility was announced, Chromium is not on the bus at all; started
    // again it shows its pages only with its switch.
    if (isChromiumProcess(app->pid)) return Participation::pageHidden;
    return processHasAccessibilityToolkit(app->pid) ? Participation::hidden : Participation::none;
}

void AtspiAccessibility::readValue(const AccessibilityElement& element, ReadDone done) {
    const AtspiElement* e = asAtspi(element);
    AccessibilityStatus failure = AccessibilityStatus::success;
    if (!e || !e->accessible) {
        failure = AccessibilityStatus::invalidElement;
    } else if (GRef<AtspiText> text(atspi_accessible_get_text_iface(e->accessible)); !text) {
        failure = AccessibilityStatus::attributeUnsupported;
    }
    if (failure != AccessibilityStatus::success) {
        QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done), failure] {
            done({failure, {}});
        });
        return;
    }
    readWholeText(*e, [done = std::move(done)](std::optional<std::string> whole) {
        if (!whole) {
            done({AccessibilityStatus::cannotComplete, {}});
            return;
        }
        done({AccessibilityStatus::success, std::move(*whole)});
    });
}

AccessibilityStatus AtspiAccessibility::setFocused(const AccessibilityElement&, bool) {
    // An application has no focus of its own here: the window manager's activation, which
    // comes just before, is what gives it the keyboard.
    return AccessibilityStatus::attributeUnsupported;
}

AccessibilityStatus AtspiAccessibility::isSelectedTextSettable(const AccessibilityElement& element,
                                                               bool& settable) {
    const AtspiElement* e = asAtspi(element);
    if (!e || !e->accessible) return AccessibilityStatus::invalidElement;
    GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(e->accessible));
    GRef<AtspiText> text(atspi_accessible_get_text_iface(e->accessible));
    // A read-only entry keeps the interface but drops the state.
    settable = editable && text && hasState(e->accessible, ATSPI_STATE_EDITABLE);
    return AccessibilityStatus::success;
}

void AtspiAccessibility::setSelectedText(const AccessibilityElement& element,
                                         const std::string& value, WriteDone done) {
    const AtspiElement* e = asAtspi(element);
    if (!e || !e->accessible) {
        QTimer::singleShot(0, QCoreApplication::instance(),
                           [done = std::move(done)] { done(AccessibilityStatus::invalidElement); });
        return;
    }
    replaceSelection(*e, value, std::move(done));
}

std::optional<std::int32_t> AtspiAccessibility::activeApplication() {
    if (!ensureConnected()) return std::nullopt;
    std::vector<AccessibleApplicationState> apps;
    // Our own interface answers on this very thread, so our own toolkit is asked instead.
    if (ownApplication_) {
        if (auto own = ownApplication_()) apps.push_back(*own);
    }
    forEachApplication([&](GRef<AtspiAccessible>&& app, std::int32_t pid) {
        if (pid <= 0 || isOwnProcess(pid) || !hasActiveWindow(app.get())) return;
        apps.push_back({pid, true, searchFocused(app.get()).found != nullptr});
    });
    return frontmostOf(apps);
}

bool AtspiAccessibility::isEqual(const AccessibilityElement& a, const AccessibilityElement& b) {
    const AtspiElement* x = asAtspi(a);
    const AtspiElement* y = asAtspi(b);
    if (!x || !y) return false;
    if (!x->accessible || !y->accessible) {
        return !x->accessible && !y->accessible && x->pid == y->pid;
    }
    return !x->busName.empty() && x->busName == y->busName && x->path == y->path;
}

}  // namespace plim::linux_desktop
