#include "platform/linux/control/X11ShortcutGrab.hpp"

#include <QSocketNotifier>
#include <QTimer>
#include <array>
#include <optional>

#include "platform/linux/common/X11Display.hpp"

#include <X11/XKBlib.h>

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
    };

    X11Display display;
    std::unique_ptr<QSocketNotifier> notifier;
    std::vector<Grabbed> grabbed;
    // The shortcut pressed and not yet released; auto-repeat's further presses are ignored.
    std::optional<std::size_t> held;

    void ungrab(const Grabbed& g) {
        X11ErrorTrap trap(display.get());
        for (unsigned locks : lockVariants) {
            XUngrabKey(display.get(), g.code, g.mask | locks, display.root());
        }
        XSync(display.get(), False);
    }

    void dispatch() {
        Display* d = display.get();
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == KeyRelease && held && event.xkey.keycode == grabbed[*held].code) {
                // On release, when the keyboard grab that the press began is over: until then
                // the focused application has lost its focus to the grab, and the dictation
                // must find the field the user is typing in.
                QTimer::singleShot(0, [action = grabbed[*held].action] { action(); });
                held.reset();
                continue;
            }
            if (event.type != KeyPress || held) continue;
            const unsigned mask = event.xkey.state & significantModifiers;
            for (std::size_t i = 0; i < grabbed.size(); ++i) {
                if (grabbed[i].code == event.xkey.keycode && grabbed[i].mask == mask) {
                    held = i;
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
    state_->notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(state_->display.get()),
                                                         QSocketNotifier::Read);
    QObject::connect(state_->notifier.get(), &QSocketNotifier::activated,
                     [state = state_.get()] { state->dispatch(); });
}

X11ShortcutGrab::~X11ShortcutGrab() {
    if (!state_->display) return;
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
        State::Grabbed g{code, xModifiers(binding.keys.modifiers), std::move(binding.action)};
        bool taken = false;
        {
            // Another client's grab of the same keys answers BadAccess.
            X11ErrorTrap trap(d);
            for (unsigned locks : lockVariants) {
                XGrabKey(d, g.code, g.mask | locks, state_->display.root(), False, GrabModeAsync,
                         GrabModeAsync);
            }
            XSync(d, False);
            taken = trap.failed();
        }
        if (taken) {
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
