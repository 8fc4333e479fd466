#include "platform/linux/insertion/XTestKeyEvents.hpp"

#include <vector>

#include "platform/linux/common/DesktopSession.hpp"
#include "platform/linux/common/X11Display.hpp"

// After X11Display.hpp: these need Xlib's types.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace plim::linux_desktop {

namespace {

struct XTestSource final : KeyEvents::Source {};

struct XTestEvent final : KeyEvents::Event {
    KeyCode key = 0;
    bool keyDown = false;
    // The modifier keys held around the key, in the order they go down.
    std::vector<KeyCode> modifiers;
};

// The key for the portable key code, on the current keyboard map; 0 when there is none.
KeySym keySymFor(std::uint16_t keyCode) {
    if (keyCode == KeyEvents::keyCodeInsert) return XK_Insert;
    if (const auto letter = KeyEvents::letterForKeyCode(keyCode)) return XK_a + (*letter - 'a');
    return NoSymbol;
}

}  // namespace

XTestKeyEvents::XTestKeyEvents() : display_(std::make_unique<X11Display>()) {
    if (*display_) {
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        hasXTest_ = XTestQueryExtension(display_->get(), &eventBase, &errorBase, &major, &minor);
    }
}

XTestKeyEvents::~XTestKeyEvents() = default;

std::unique_ptr<KeyEvents::Source> XTestKeyEvents::createSource(SourceState) {
    if (!*display_ || !hasXTest_) return nullptr;
    return std::make_unique<XTestSource>();
}

std::unique_ptr<KeyEvents::Event> XTestKeyEvents::createKeyboardEvent(Source&,
                                                                      std::uint16_t keyCode,
                                                                      bool keyDown) {
    const KeySym symbol = keySymFor(keyCode);
    if (symbol == NoSymbol) return nullptr;
    auto event = std::make_unique<XTestEvent>();
    event->key = XKeysymToKeycode(display_->get(), symbol);
    event->keyDown = keyDown;
    if (event->key == 0) return nullptr;
    return event;
}

void XTestKeyEvents::setFlags(Event& event, std::uint64_t flags) {
    auto& key = static_cast<XTestEvent&>(event);
    key.modifiers.clear();
    // Linux desktops' command modifier is Control, so both flags mean the one key.
    const std::pair<std::uint64_t, KeySym> keys[] = {{commandFlag | controlFlag, XK_Control_L},
                                                     {shiftFlag, XK_Shift_L},
                                                     {alternateFlag, XK_Alt_L}};
    for (const auto& [mask, symbol] : keys) {
        if ((flags & mask) == 0) continue;
        const KeyCode code = XKeysymToKeycode(display_->get(), symbol);
        if (code != 0) key.modifiers.push_back(code);
    }
}

bool XTestKeyEvents::reachesFrontmostWindow() {
    if (!*display_ || !hasXTest_) return false;
    // On a Wayland desktop the X server is XWayland: its keystrokes reach X clients only, so
    // an X window must be the active one. The compositor keeps _NET_ACTIVE_WINDOW at none
    // while a native window has the keyboard.
    if (!DesktopSession::current().wayland) return true;
    const auto active =
        display_->firstOfProperty(display_->root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return active && *active != 0;
}

void XTestKeyEvents::post(Tap, Event& event) {
    const auto& key = static_cast<const XTestEvent&>(event);
    Display* display = display_->get();
    X11ErrorTrap trap(display);
    // XTest has no modifier flags on an event: the modifier keys themselves go down before
    // the key and up after it, in reverse order.
    if (key.keyDown) {
        for (KeyCode modifier : key.modifiers) {
            XTestFakeKeyEvent(display, modifier, True, CurrentTime);
        }
        XTestFakeKeyEvent(display, key.key, True, CurrentTime);
    } else {
        XTestFakeKeyEvent(display, key.key, False, CurrentTime);
        for (auto it = key.modifiers.rbegin(); it != key.modifiers.rend(); ++it) {
            XTestFakeKeyEvent(display, *it, False, CurrentTime);
        }
    }
    XSync(display, False);
}

}  // namespace plim::linux_desktop
