#include "platform/linux/insertion/XTestKeyEvents.hpp"

#include <vector>

#include "platform/linux/common/DesktopSession.hpp"
#include "platform/linux/common/X11Display.hpp"

// After X11Display.hpp: these need Xlib's types.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace plim::linux_desktop {

namespace {

// The key on the current keyboard map: the keysym first, since keycodes differ per keyboard.
KeySym keySymFor(Key key) {
    if (key == Key::insert) return XK_Insert;
    if (const auto letter = letterOf(key)) return XK_a + (*letter - 'a');
    return NoSymbol;
}

KeySym keySymFor(Modifier modifier) {
    switch (modifier) {
        case Modifier::control:
            return XK_Control_L;
        case Modifier::shift:
            return XK_Shift_L;
        case Modifier::alt:
            return XK_Alt_L;
    }
    return NoSymbol;
}

// The key that types `symbol` in the layout a toolkit matches a shortcut against: the active
// group's, else the first group that has it (toolkits fall back to the first Latin layout when
// the active one has no such letter, as with Russian beside US). Read from the server at each
// use: Xlib's own copy of the keymap is refreshed only by events this connection never reads,
// so a layout switched after start-up would leave it pressing the old layout's key. 0 when no
// layout has the symbol.
KeyCode keyCodeFor(Display* display, KeySym symbol) {
    XkbDescPtr keyboard = XkbGetMap(display, XkbKeySymsMask | XkbKeyTypesMask, XkbUseCoreKbd);
    if (!keyboard) return XKeysymToKeycode(display, symbol);
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    KeyCode inActiveGroup = 0, inFirstGroup = 0;
    int firstGroup = XkbNumKbdGroups;
    for (int code = keyboard->min_key_code; code <= keyboard->max_key_code && !inActiveGroup;
         ++code) {
        const int groups = XkbKeyNumGroups(keyboard, code);
        for (int group = 0; group < groups; ++group) {
            if (XkbKeyGroupWidth(keyboard, code, group) < 1 ||
                XkbKeySymEntry(keyboard, code, 0, group) != symbol) {
                continue;
            }
            // A key with fewer groups than the active one wraps around to one of its own.
            if (group == state.group % groups) inActiveGroup = static_cast<KeyCode>(code);
            if (group < firstGroup) {
                firstGroup = group;
                inFirstGroup = static_cast<KeyCode>(code);
            }
        }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return inActiveGroup ? inActiveGroup : inFirstGroup;
}

}  // namespace

XTestKeyEvents::XTestKeyEvents(DesktopSession session)
    : session_(session), display_(std::make_unique<X11Display>()) {
    if (*display_) {
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        hasXTest_ = XTestQueryExtension(display_->get(), &eventBase, &errorBase, &major, &minor);
    }
}

XTestKeyEvents::~XTestKeyEvents() = default;

bool XTestKeyEvents::reachesFrontmostWindow() {
    if (!*display_ || !hasXTest_) return false;
    // On a Wayland desktop the X server is XWayland: its keystrokes reach X clients only, so
    // an X window must be the active one. The compositor keeps _NET_ACTIVE_WINDOW at none
    // while a native window has the keyboard.
    if (!session_.wayland) return true;
    const auto active =
        display_->firstOfProperty(display_->root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return active && *active != 0;
}

bool XTestKeyEvents::send(const Chord& chord) {
    if (!*display_ || !hasXTest_) return false;
    Display* display = display_->get();
    const KeyCode key = keyCodeFor(display, keySymFor(chord.key));
    if (key == 0) return false;
    std::vector<KeyCode> modifiers;
    for (const Modifier modifier : modifiersInPressOrder) {
        if (!chord.modifiers.has(modifier)) continue;
        const KeyCode code = XKeysymToKeycode(display, keySymFor(modifier));
        if (code != 0) modifiers.push_back(code);
    }
    X11ErrorTrap trap(display);
    // XTest has no modifier flags on an event: the modifier keys themselves go down before
    // the key and up after it, in reverse order.
    for (KeyCode modifier : modifiers) XTestFakeKeyEvent(display, modifier, True, CurrentTime);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
        XTestFakeKeyEvent(display, *it, False, CurrentTime);
    }
    XSync(display, False);
    return true;
}

}  // namespace plim::linux_desktop
