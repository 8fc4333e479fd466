#include "platform/linux/insertion/VirtualKeyboardKeyEvents.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "platform/linux/common/WaylandDisplay.hpp"
#include "virtual-keyboard-unstable-v1-client.h"

namespace plim::linux_desktop {

namespace {

// Linux input key codes (the keymap's codes are these plus 8).
constexpr std::uint32_t evdevLeftControl = 29;
constexpr std::uint32_t evdevV = 47;
// Control is the third real modifier in every XKB keymap.
constexpr std::uint32_t controlMask = 1u << 2;
constexpr std::uint32_t keymapFormatXkbV1 = 1;
constexpr std::uint32_t released = 0;
constexpr std::uint32_t pressed = 1;

// The keyboard's own keymap: the two keys it sends, with the usual types and modifier rules.
// The keycodes' range is that of the keys defined (the minimum and maximum statements are
// ignored), and GTK 3 looks for a key's keycodes up to, not including, the highest: a binding
// on the highest key (Ctrl+V, if V were it) never fires. A key with no symbols closes the range.
constexpr std::string_view keymap =
    "xkb_keymap {\n"
    "  xkb_keycodes \"plim\" {\n"
    "    minimum = 8; maximum = 255; <LCTL> = 37; <AB04> = 55; <I255> = 255;\n"
    "  };\n"
    "  xkb_types \"plim\" { include \"complete\" };\n"
    "  xkb_compatibility \"plim\" { include \"complete\" };\n"
    "  xkb_symbols \"plim\" {\n"
    "    key <LCTL> { [ Control_L ] };\n"
    "    key <AB04> { [ v, V ] };\n"
    "    modifier_map Control { <LCTL> };\n"
    "  };\n"
    "};\n";

struct KeyboardSource final : KeyEvents::Source {};

struct KeyboardEvent final : KeyEvents::Event {
    std::uint32_t key = 0;
    bool keyDown = false;
    bool withControl = false;
};

std::uint32_t milliseconds() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<std::chrono::milliseconds>(steady_clock::now().time_since_epoch()).count());
}

struct ChosenSource final : KeyEvents::Source {
    KeyEvents* mechanism = nullptr;
    std::unique_ptr<KeyEvents::Source> inner;
};

struct ChosenEvent final : KeyEvents::Event {
    KeyEvents* mechanism = nullptr;
    std::unique_ptr<KeyEvents::Event> inner;
};

}  // namespace

VirtualKeyboardKeyEvents::VirtualKeyboardKeyEvents()
    : display_(std::make_unique<WaylandDisplay>()) {
    if (!*display_ || !display_->seat()) return;
    manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
        display_->bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
}

VirtualKeyboardKeyEvents::~VirtualKeyboardKeyEvents() {
    if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
    if (manager_) zwp_virtual_keyboard_manager_v1_destroy(manager_);
    if (display_) display_->flush();
}

bool VirtualKeyboardKeyEvents::ensureKeyboard() {
    if (keyboard_) return true;
    if (!manager_) return false;
    const int fd = ::memfd_create("plim-keymap", MFD_CLOEXEC);
    if (fd < 0) return false;
    // The compositor reads the keymap with its terminating NUL.
    const std::size_t size = keymap.size() + 1;
    const std::string text(keymap);
    if (::write(fd, text.c_str(), size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return false;
    }
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, display_->seat());
    zwp_virtual_keyboard_v1_keymap(keyboard_, keymapFormatXkbV1, fd,
                                   static_cast<std::uint32_t>(size));
    ::close(fd);
    // A compositor that refuses the keyboard breaks the connection: then nothing is claimed.
    return display_->roundtrip();
}

bool VirtualKeyboardKeyEvents::reachesFrontmostWindow() {
    return ensureKeyboard();
}

std::unique_ptr<KeyEvents::Source> VirtualKeyboardKeyEvents::createSource(SourceState) {
    if (!ensureKeyboard()) return nullptr;
    return std::make_unique<KeyboardSource>();
}

std::unique_ptr<KeyEvents::Event> VirtualKeyboardKeyEvents::createKeyboardEvent(
    Source&, std::uint16_t keyCode, bool keyDown) {
    if (keyCode != keyCodeV) return nullptr;
    auto event = std::make_unique<KeyboardEvent>();
    event->key = evdevV;
    event->keyDown = keyDown;
    return event;
}

void VirtualKeyboardKeyEvents::setFlags(Event& event, std::uint64_t flags) {
    static_cast<KeyboardEvent&>(event).withControl = (flags & commandFlag) != 0;
}

void VirtualKeyboardKeyEvents::post(Tap, Event& event) {
    const auto& key = static_cast<const KeyboardEvent&>(event);
    if (!keyboard_) return;
    // Like a typed shortcut: the modifier key goes down before the key and up after it, and
    // the modifier state follows the modifier key.
    if (key.keyDown) {
        if (key.withControl) {
            zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), evdevLeftControl, pressed);
            zwp_virtual_keyboard_v1_modifiers(keyboard_, controlMask, 0, 0, 0);
        }
        zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), key.key, pressed);
    } else {
        zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), key.key, released);
        if (key.withControl) {
            zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), evdevLeftControl, released);
            zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
        }
    }
    display_->roundtrip();
}

FirstAvailableKeyEvents::FirstAvailableKeyEvents(std::vector<KeyEvents*> mechanisms)
    : mechanisms_(std::move(mechanisms)) {}

bool FirstAvailableKeyEvents::reachesFrontmostWindow() {
    return std::any_of(mechanisms_.begin(), mechanisms_.end(),
                       [](KeyEvents* mechanism) { return mechanism->reachesFrontmostWindow(); });
}

std::unique_ptr<KeyEvents::Source> FirstAvailableKeyEvents::createSource(SourceState state) {
    for (KeyEvents* mechanism : mechanisms_) {
        // One that cannot reach the window in front would type into nothing.
        if (!mechanism->reachesFrontmostWindow()) continue;
        if (auto inner = mechanism->createSource(state)) {
            auto chosen = std::make_unique<ChosenSource>();
            chosen->mechanism = mechanism;
            chosen->inner = std::move(inner);
            return chosen;
        }
    }
    return nullptr;
}

std::unique_ptr<KeyEvents::Event> FirstAvailableKeyEvents::createKeyboardEvent(
    Source& source, std::uint16_t keyCode, bool keyDown) {
    auto& chosen = static_cast<ChosenSource&>(source);
    auto inner = chosen.mechanism->createKeyboardEvent(*chosen.inner, keyCode, keyDown);
    if (!inner) return nullptr;
    auto event = std::make_unique<ChosenEvent>();
    event->mechanism = chosen.mechanism;
    event->inner = std::move(inner);
    return event;
}

void FirstAvailableKeyEvents::setFlags(Event& event, std::uint64_t flags) {
    auto& chosen = static_cast<ChosenEvent&>(event);
    chosen.mechanism->setFlags(*chosen.inner, flags);
}

void FirstAvailableKeyEvents::post(Tap tap, Event& event) {
    auto& chosen = static_cast<ChosenEvent&>(event);
    chosen.mechanism->post(tap, *chosen.inner);
}

}  // namespace plim::linux_desktop
