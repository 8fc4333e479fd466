#pragma once

#include <memory>
#include <vector>

#include "platform/KeyEvents.hpp"
#include "platform/linux/common/DesktopSession.hpp"

struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

namespace plim::linux_desktop {

class WaylandDisplay;

// Keystrokes through the compositor's virtual keyboard (wlroots compositors such as sway):
// they reach whichever window has the keyboard focus, native Wayland or XWayland, as if
// typed. The keyboard carries a keymap of its own with only the keys it sends, whatever layout
// the user's keyboards have. Nothing is sent
// where the compositor does not offer the protocol.
class VirtualKeyboardKeyEvents final : public KeyEvents {
public:
    explicit VirtualKeyboardKeyEvents(const DesktopSession& session);
    ~VirtualKeyboardKeyEvents() override;

    // Whenever the compositor offers the keyboard: it types into whichever window has focus.
    bool reachesFrontmostWindow() override;
    bool send(const Chord& chord) override;

private:
    bool ensureKeyboard();
    // Gives the keyboard our keymap, with only the keys it sends.
    bool sendKeymap();

    std::unique_ptr<WaylandDisplay> display_;
    zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
};

// The first of several keystroke mechanisms that can send now and reach the window in front,
// asked in order each time a paste is about to be typed; its events go through it alone.
class FirstAvailableKeyEvents final : public KeyEvents {
public:
    explicit FirstAvailableKeyEvents(std::vector<KeyEvents*> mechanisms);

    bool reachesFrontmostWindow() override;
    bool send(const Chord& chord) override;

private:
    std::vector<KeyEvents*> mechanisms_;
};

}  // namespace plim::linux_desktop
