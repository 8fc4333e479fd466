#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "platform/Accessibility.hpp"
#include "platform/linux/common/DesktopSession.hpp"

namespace plim::linux_desktop {

// An application as the accessibility tree shows it, for telling which one is in front.
struct AccessibleApplicationState {
    std::int32_t pid = 0;
    bool hasActiveWindow = false;
    bool hasFocusedElement = false;
};

// The application in front: one with an active window. Two can claim one for a moment after a
// switch (some toolkits drop the state late); the one holding the keyboard focus wins.
std::optional<std::int32_t> frontmostOf(const std::vector<AccessibleApplicationState>& apps);

// The accessibility interface of the Linux desktop, AT-SPI 2 through libatspi.
//
// Trust is the accessibility bus answering with accessibility switched on; the prompt asks
// the desktop to switch it on. The focused element is found in the application whose
// process id matches (by the toolkit's own search where it offers one, else by a walk over
// the showing part of the tree). Elements are the same when their bus name and object path
// are. A password-text role is a secure field, a terminal role a terminal's screen. Setting the
// selected text replaces the selection, or inserts at the caret, and succeeds only when reading
// back shows that the text arrived; when it fails the selection it removed is put back. Every call
// to another application gives up after 0.8 s, so a frozen application cannot hold the program for
// long.
class AtspiAccessibility final : public Accessibility {
public:
    // How this process's own application stands, which its toolkit must answer: asking our
    // own accessible interface would wait for this very thread. No value when it has no
    // active window.
    using OwnApplicationState = std::function<std::optional<AccessibleApplicationState>()>;

    explicit AtspiAccessibility(DesktopSession session, OwnApplicationState ownApplication = {});
    ~AtspiAccessibility() override;

    bool isProcessTrusted() override;
    bool isProcessTrustedWithPrompt() override;
    // Tells a missing accessibility bus from one that is switched off.
    std::string notTrustedGuidance() override;
    AccessibilityElement applicationElement(std::int32_t pid) override;
    AccessibilityRead focusedElement(const AccessibilityElement& application) override;
    RoleRead role(const AccessibilityElement& element) override;
    // Exposed when the process is on the accessibility bus; hidden when it is not but has
    // loaded a toolkit that can join it (GTK, Qt, a browser's engine: they join only when
    // accessibility was on as they started, or, for some, once it is switched on).
    Participation participation(const AccessibilityElement& application) override;
    void readValue(const AccessibilityElement& element, ReadDone done) override;
    AccessibilityStatus setFocused(const AccessibilityElement& application, bool focused) override;
    AccessibilityStatus isSelectedTextSettable(const AccessibilityElement& element,
                                               bool& settable) override;
    void setSelectedText(const AccessibilityElement& element, const std::string& text,
                         WriteDone done) override;
    bool isEqual(const AccessibilityElement& a, const AccessibilityElement& b) override;

    // The process id of the application in front by the accessibility tree (`frontmostOf`),
    // for desktops whose window manager cannot tell (Wayland). This process counts too.
    std::optional<std::int32_t> activeApplication();

private:
    bool ensureConnected();

    DesktopSession session_;
    OwnApplicationState ownApplication_;
    bool connected_ = false;
};

}  // namespace plim::linux_desktop
