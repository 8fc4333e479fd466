#pragma once

#include <cstdint>
#include <optional>

namespace plim {

// The keys a paste chord can press: the letters and Insert.
// clang-format off
enum class Key : std::uint8_t {
    a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w, x, y, z,
    insert,
};
// clang-format on

// The key that types `letter` (either case); nothing for anything but A to Z.
constexpr std::optional<Key> keyForLetter(char letter) {
    if (letter >= 'A' && letter <= 'Z') return static_cast<Key>(letter - 'A');
    if (letter >= 'a' && letter <= 'z') return static_cast<Key>(letter - 'a');
    return std::nullopt;
}

// The lower-case letter the key types; nothing for a key that types none.
constexpr std::optional<char> letterOf(Key key) {
    if (key > Key::z) return std::nullopt;
    return static_cast<char>('a' + static_cast<int>(key));
}

enum class Modifier : std::uint8_t {
    control = 1 << 0,
    shift = 1 << 1,
    alt = 1 << 2,
};

// The modifiers in the order they go down before a key (and, reversed, come up after it).
inline constexpr Modifier modifiersInPressOrder[] = {Modifier::control, Modifier::shift,
                                                     Modifier::alt};

// A set of modifiers held around a key.
class Modifiers {
public:
    constexpr Modifiers() = default;
    constexpr Modifiers(Modifier modifier) : bits_(static_cast<std::uint8_t>(modifier)) {}

    constexpr bool has(Modifier modifier) const {
        return (bits_ & static_cast<std::uint8_t>(modifier)) != 0;
    }
    constexpr Modifiers operator|(Modifiers other) const {
        Modifiers both;
        both.bits_ = static_cast<std::uint8_t>(bits_ | other.bits_);
        return both;
    }
    friend constexpr bool operator==(Modifiers, Modifiers) = default;

private:
    std::uint8_t bits_ = 0;
};

constexpr Modifiers operator|(Modifier a, Modifier b) {
    return Modifiers(a) | Modifiers(b);
}

// A key pressed and released while the modifiers are held, as a shortcut is typed.
struct Chord {
    Key key = Key::v;
    Modifiers modifiers;

    friend constexpr bool operator==(const Chord&, const Chord&) = default;
};

// Synthesized keyboard input: each adapter maps a chord onto its own mechanism's keys.
class KeyEvents {
public:
    virtual ~KeyEvents() = default;

    // Whether a keystroke made now would reach the window in front. On a desktop that mixes
    // window systems, events injected into one reach only that one's windows.
    virtual bool reachesFrontmostWindow() = 0;
    // Presses and releases the chord's key with its modifiers held, into whichever window has
    // the keyboard focus. False, with nothing sent, when no keystroke can be made on this
    // session or the chord has a key the mechanism cannot type; once sent, whether the window
    // took it is not known.
    virtual bool send(const Chord& chord) = 0;
};

}  // namespace plim
