#include "platform/linux/control/X11ShortcutGrab.hpp"

#include <QSocketNotifier>
#include <QTimer>
#include <array>
#include <optional>

#include "platform/linux/common/X11Display.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>

namespace plim::linux_desktop {

namespace {

constexpr unsigned significantModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned xModifiers(unsigned modifiers) {
    unsigned mask = 0;
    if ((modifiers & KeyCombination::shift) != 0) mask |= ShiftMask;
    if ((modifiers & KeyCombination::control) != 0) mask |= ControlMask;
    if ((modifiers & KeyCombination::alt) != 0) mask |= Mod1Mask;
    if ((modifiers & KeyCombination::super) != 0) mask |= Mod4Mask;
    return mask;
}

// Caps Lock and Num Lock change the state the server compares, so each grab is made with
// every combination of the two.
constexpr std::array<unsigned, 4> lockVariants{0, LockMask, Mod2Mask, LockMask | Mod2Mask};

}  // namespace

struct X11ShortcutGrab::State {
    struct Grabbed {
        KeyCode code;
        unsigned mask;
        std::function<void()> action;
        std::function<void()> release;
    };

    X11Display display;
    std::unique_ptr<QSocketNotifier> notifier;
    std::vector<Grabbed> grabbed;
    // The shortcut pressed and not yet released; auto-repeat's further presses are ignored.
    std::optional<std::size_t> held;
    // The input extension's major opcode, for the raw release of held keys; none without it.
    std::optional<int> inputOpcode;
    // Held keys whose grab was handed back at the press: their release comes as a raw event.
    bool heldWithoutGrab = false;

    bool grabKey(const Grabbed& g) {
        // Another client's grab of the same keys answers BadAccess.
        X11ErrorTrap trap(display.get());
        for (unsigned locks : lockVariants) {
            XGrabKey(display.get(), g.code, g.mask | locks, display.root(), False, GrabModeAsync,
                     GrabModeAsync);
        }
        XSync(display.get(), False);
        return !trap.failed();
    }

    void ungrab(const Grabbed& g) {
        X11ErrorTrap trap(display.get());
        for (unsigned locks : lockVariants) {
            XUngrabKey(display.get(), g.code, g.mask | locks, display.root());
        }
        XSync(display.get(), False);
    }

    void setAutoRepeat(KeyCode code, bool on) {
        XKeyboardControl control{};
        control.key = code;
        control.auto_repeat_mode = on ? AutoRepeatModeDefault : AutoRepeatModeOff;
        XChangeKeyboardControl(display.get(), KBKey | KBAutoRepeatMode, &control);
    }

    void watchRawReleases(bool on) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        if (on) XISetMask(bits, XI_RawKeyRelease);
        XIEventMask mask{XIAllMasterDevices, on ? static_cast<int>(sizeof bits) : 0, bits};
        XISelectEvents(display.get(), display.root(), &mask, 1);
    }

    // A held key's press: the keyboard grab it began is handed back at once, so the focused
    // application keeps its focus (GTK gives it up for a grab, and the dictation starting now
    // must find the field the user is typing in). The key's own grab and auto-repeat are off
    // until its release, which a raw event tells, so repeats neither reach the application
    // nor take the keyboard again.
    void holdWithoutGrab(const Grabbed& g, Time time) {
        XUngrabKeyboard(display.get(), time);
        ungrab(g);
        setAutoRepeat(g.code, false);
        watchRawReleases(true);
        XFlush(display.get());
        heldWithoutGrab = true;
    }

    void endHoldWithoutGrab(const Grabbed& g) {
        watchRawReleases(false);
        setAutoRepeat(g.code, true);
        grabKey(g);
        heldWithoutGrab = false;
    }

    bool rawRelease(XEvent& event) {
        if (!inputOpcode || event.type != GenericEvent || event.xcookie.extension != *inputOpcode ||
            !XGetEventData(display.get(), &event.xcookie)) {
            return false;
        }
        const bool released = event.xcookie.evtype == XI_RawKeyRelease && held &&
                              static_cast<const XIRawEvent*>(event.xcookie.data)->detail ==
                                  static_cast<int>(grabbed[*held].code);
        XFreeEventData(display.get(), &event.xcookie);
        return released;
    }

    void dispatch() {
        Display* d = display.get();
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (heldWithoutGrab ? rawRelease(event)
                                : event.type == KeyRelease && held &&
                                      event.xkey.keycode == grabbed[*held].code) {
                // On release, when the keyboard grab that the press began is over: until then
                // the focused application has lost its focus to the grab, and the dictation
                // must find the field the user is typing in.
                const Grabbed& g = grabbed[*held];
                if (heldWithoutGrab) endHoldWithoutGrab(g);
                QTimer::singleShot(0, g.release ? g.release : g.action);
                held.reset();
                continue;
            }
            if (event.type != KeyPress || held) continue;
            const unsigned mask = event.xkey.state & significantModifiers;
            for (std::size_t i = 0; i < grabbed.size(); ++i) {
                if (grabbed[i].code == event.xkey.keycode && grabbed[i].mask == mask) {
                    held = i;
                    if (!grabbed[i].release) break;
                    if (inputOpcode) holdWithoutGrab(grabbed[i], event.xkey.time);
                    // Held keys act at once: the recording must not wait for the release.
                    QTimer::singleShot(0, grabbed[i].action);
                    break;
                }
            }
        }
    }
};

X11ShortcutGrab::X11ShortcutGrab() : state_(std::make_unique<State>()) {
    if (!state_->display) return;
    // Releases are then reported only when the key really goes up, not between repeats.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(state_->display.get(), True, &supported);
    int opcode = 0, event = 0, error = 0;
    int major = 2, minor = 0;
    if (XQueryExtension(state_->display.get(), "XInputExtension", &opcode, &event, &error) &&
        XIQueryVersion(state_->display.get(), &major, &minor) == Success) {
        state_->inputOpcode = opcode;
    }
    state_->notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(state_->display.get()),
                                                         QSocketNotifier::Read);
    QObject::connect(state_->notifier.get(), &QSocketNotifier::activated,
                     [state = state_.get()] { state->dispatch(); });
}

X11ShortcutGrab::~X11ShortcutGrab() {
    if (!state_->display) return;
    // Auto-repeat is the keyboard's, for every program: never left off.
    if (state_->heldWithoutGrab) state_->setAutoRepeat(state_->grabbed[*state_->held].code, true);
    for (const auto& g : state_->grabbed) state_->ungrab(g);
}

bool X11ShortcutGrab::available() const {
    return static_cast<bool>(state_->display);
}

std::vector<KeyCombination> X11ShortcutGrab::grab(std::vector<Binding> bindings) {
    std::vector<KeyCombination> failed;
    Display* d = state_->display.get();
    for (auto& binding : bindings) {
        const KeySym sym = d ? XStringToKeysym(binding.keys.key.c_str()) : NoSymbol;
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
        if (code == 0) {
            failed.push_back(binding.keys);
            continue;
        }
        State::Grabbed g{code, xModifiers(binding.keys.modifiers), std::move(binding.action),
                         std::move(binding.release)};
        if (!state_->grabKey(g)) {
            // Some lock variants may have been had; none is kept.
            state_->ungrab(g);
            failed.push_back(binding.keys);
            continue;
        }
        state_->grabbed.push_back(std::move(g));
    }
    // XSync may have read events into Xlib's queue, where the notifier cannot see them.
    if (d)
        QTimer::singleShot(0, state_->notifier.get(),
                           [state = state_.get()] { state->dispatch(); });
    return failed;
}

}  // namespace plim::linux_desktop
