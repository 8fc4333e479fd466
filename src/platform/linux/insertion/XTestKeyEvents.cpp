#include "platform/linux/insertion/XTestKeyEvents.hpp"

#include "platform/linux/common/X11Display.hpp"

// After X11Display.hpp: these need Xlib's types.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace plim::linux_desktop {

namespace {

struct XTestSource final : KeyEvents::Source {};

struct XTestEvent final : KeyEvents::Event {
    KeyCode key = 0;
    KeyCode control = 0;
    bool keyDown = false;
    bool withControl = false;
};

// The key for the portable key code, on the current keyboard map; 0 when there is none.
KeySym keySymFor(std::uint16_t keyCode) {
    return keyCode == KeyEvents::keyCodeV ? XK_v : NoSymbol;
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
    event->control = XKeysymToKeycode(display_->get(), XK_Control_L);
    event->keyDown = keyDown;
    if (event->key == 0 || event->control == 0) return nullptr;
    return event;
}

void XTestKeyEvents::setFlags(Event& event, std::uint64_t flags) {
    static_cast<XTestEvent&>(event).withControl = (flags & commandFlag) != 0;
}

void XTestKeyEvents::post(Tap, Event& event) {
    const auto& key = static_cast<const XTestEvent&>(event);
    Display* display = display_->get();
    X11ErrorTrap trap(display);
    // XTest has no modifier flags on an event: the modifier key itself goes down before the
    // key and up after it.
    if (key.keyDown) {
        if (key.withControl) XTestFakeKeyEvent(display, key.control, True, CurrentTime);
        XTestFakeKeyEvent(display, key.key, True, CurrentTime);
    } else {
        XTestFakeKeyEvent(display, key.key, False, CurrentTime);
        if (key.withControl) XTestFakeKeyEvent(display, key.control, False, CurrentTime);
    }
    XSync(display, False);
}

}  // namespace plim::linux_desktop
