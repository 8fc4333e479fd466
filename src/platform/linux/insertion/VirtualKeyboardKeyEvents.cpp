#include "platform/linux/insertion/VirtualKeyboardKeyEvents.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/linux/common/WaylandDisplay.hpp"
#include "virtual-keyboard-unstable-v1-client.h"

namespace plim::linux_desktop {

namespace {

// Linux input key codes (the keymap's codes are these plus 8).
constexpr std::uint32_t evdevLeftShift = 42;
constexpr std::uint32_t evdevLeftControl = 29;
constexpr std::uint32_t evdevLeftAlt = 56;
constexpr std::uint32_t evdevInsert = 110;
// The letters A to Z.
constexpr std::uint32_t evdevLetters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                            49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
// Shift, Control and Mod1 are the first, third and fourth real modifiers in every XKB keymap.
constexpr std::uint32_t shiftMask = 1u << 0;
constexpr std::uint32_t controlMask = 1u << 2;
constexpr std::uint32_t altMask = 1u << 3;
constexpr std::uint32_t keymapFormatXkbV1 = 1;
constexpr std::uint32_t released = 0;
constexpr std::uint32_t pressed = 1;

// The keyboard's own keymap: the keys a paste chord can use (the letters, Insert and the three
// modifiers), with the usual types and modifier rules. The keycodes' range is that of the keys
// defined (the minimum and maximum statements are ignored), and GTK 3 looks for a key's
// keycodes up to, not including, the highest: a binding on the highest key (Ctrl+V, were V
// the highest) never fires. A key with no symbols closes the range.
std::string keymapText() {
    std::string keycodes = "<LFSH> = 50; <LCTL> = 37; <LALT> = 64; <INS> = 118; <I255> = 255;";
    std::string symbols =
        "key <LFSH> { [ Shift_L ] }; key <LCTL> { [ Control_L ] }; key <LALT> { [ Alt_L ] };"
        " key <INS> { [ Insert ] };";
    for (int i = 0; i < 26; ++i) {
        const std::string code = std::to_string(evdevLetters[i] + 8);
        keycodes += " <L" + code + "> = " + code + ";";
        symbols += " key <L" + code + "> { [ " + std::string(1, static_cast<char>('a' + i)) + ", " +
                   std::string(1, static_cast<char>('A' + i)) + " ] };";
    }
    return "xkb_keymap {\n"
           "  xkb_keycodes \"plim\" { minimum = 8; maximum = 255; " +
           keycodes +
           " };\n"
           "  xkb_types \"plim\" { include \"complete\" };\n"
           "  xkb_compatibility \"plim\" { include \"complete\" };\n"
           "  xkb_symbols \"plim\" { " +
           symbols +
           " modifier_map Shift { <LFSH> }; modifier_map Control { <LCTL> };"
           " modifier_map Mod1 { <LALT> }; };\n"
           "};\n";
}

struct HeldModifier {
    std::uint32_t key;
    std::uint32_t mask;
};

HeldModifier heldModifier(Modifier modifier) {
    switch (modifier) {
        case Modifier::control:
            return {evdevLeftControl, controlMask};
        case Modifier::shift:
            return {evdevLeftShift, shiftMask};
        case Modifier::alt:
            return {evdevLeftAlt, altMask};
    }
    return {0, 0};
}

std::uint32_t milliseconds() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<std::chrono::milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

VirtualKeyboardKeyEvents::VirtualKeyboardKeyEvents(const DesktopSession& session)
    : display_(std::make_unique<WaylandDisplay>(session)) {
    if (!*display_ || !display_->seat()) return;
    manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
        display_->bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
}

VirtualKeyboardKeyEvents::~VirtualKeyboardKeyEvents() {
    if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
    if (manager_) zwp_virtual_keyboard_manager_v1_destroy(manager_);
    if (display_) display_->flush();
}

bool VirtualKeyboardKeyEvents::sendKeymap() {
    const int fd = ::memfd_create("plim-keymap", MFD_CLOEXEC);
    if (fd < 0) return false;
    // The compositor reads the keymap with its terminating NUL.
    const std::string text = keymapText();
    const std::size_t size = text.size() + 1;
    if (::write(fd, text.c_str(), size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return false;
    }
    zwp_virtual_keyboard_v1_keymap(keyboard_, keymapFormatXkbV1, fd,
                                   static_cast<std::uint32_t>(size));
    ::close(fd);
    return true;
}

bool VirtualKeyboardKeyEvents::ensureKeyboard() {
    if (keyboard_) return true;
    if (!manager_) return false;
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, display_->seat());
    if (!sendKeymap()) {
        zwp_virtual_keyboard_v1_destroy(keyboard_);
        keyboard_ = nullptr;
        return false;
    }
    // A compositor that refuses the keyboard breaks the connection: then nothing is claimed.
    return display_->roundtrip();
}

bool VirtualKeyboardKeyEvents::reachesFrontmostWindow() {
    return ensureKeyboard();
}

bool VirtualKeyboardKeyEvents::send(const Chord& chord) {
    if (!ensureKeyboard()) return false;
    // sway gives every keyboard, ours too, the layout the user sets later (Dvorak would turn
    // our V into a K): our own keymap goes again with each chord, so the key means its letter.
    if (!sendKeymap()) return false;
    const auto letter = letterOf(chord.key);
    const std::uint32_t key = letter ? evdevLetters[*letter - 'a'] : evdevInsert;
    std::vector<HeldModifier> modifiers;
    for (const Modifier modifier : modifiersInPressOrder) {
        if (chord.modifiers.has(modifier)) modifiers.push_back(heldModifier(modifier));
    }
    // Like a typed shortcut: the modifier keys go down before the key and up after it, in
    // reverse order, and the modifier state follows them.
    std::uint32_t held = 0;
    for (const HeldModifier& modifier : modifiers) {
        zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), modifier.key, pressed);
        held |= modifier.mask;
        zwp_virtual_keyboard_v1_modifiers(keyboard_, held, 0, 0, 0);
    }
    zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), key, pressed);
    // The press is through to the compositor before the release, as when typed.
    display_->roundtrip();
    zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), key, released);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
        zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), it->key, released);
        held &= ~it->mask;
        zwp_virtual_keyboard_v1_modifiers(keyboard_, held, 0, 0, 0);
    }
    display_->roundtrip();
    return true;
}

FirstAvailableKeyEvents::FirstAvailableKeyEvents(std::vector<KeyEvents*> mechanisms)
    : mechanisms_(std::move(mechanisms)) {}

bool FirstAvailableKeyEvents::reachesFrontmostWindow() {
    return std::any_of(mechanisms_.begin(), mechanisms_.end(),
                       [](KeyEvents* mechanism) { return mechanism->reachesFrontmostWindow(); });
}

bool FirstAvailableKeyEvents::send(const Chord& chord) {
    // One that cannot reach the window in front would type into nothing; the first that can is
    // the one that types, and what it cannot type is not tried on the next.
    for (KeyEvents* mechanism : mechanisms_) {
        if (mechanism->reachesFrontmostWindow()) return mechanism->send(chord);
    }
    return false;
}

}  // namespace plim::linux_desktop
