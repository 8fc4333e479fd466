#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/linux/control/KeyCombination.hpp"

namespace plim::linux_desktop {

// Global shortcuts on X11: passive key grabs on the root window over a connection of its own,
// read on the main loop. A combination another program already grabbed cannot be had; the
// grab says which ones failed so the user can be told.
class X11ShortcutGrab {
public:
    struct Binding {
        KeyCombination keys;
        // Without `release`, on the release of the keys; with it, on their press, and
        // `release` on their release: held keys.
        std::function<void()> action;
        std::function<void()> release;
    };

    X11ShortcutGrab();
    ~X11ShortcutGrab();
    X11ShortcutGrab(const X11ShortcutGrab&) = delete;
    X11ShortcutGrab& operator=(const X11ShortcutGrab&) = delete;

    // False without an X display.
    bool available() const;
    // Grabs each binding and answers those that could not be grabbed: taken by another
    // program, or a key this keyboard does not have.
    std::vector<KeyCombination> grab(std::vector<Binding> bindings);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace plim::linux_desktop
