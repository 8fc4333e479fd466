#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plim::linux_desktop {

// A global shortcut as the settings file writes it: modifiers and one key joined by "+", e.g.
// "Super+Alt+D". Modifiers: Super (or Meta, Win, Logo), Ctrl (or Control), Alt, Shift, in any
// order and letter case; the key is an X keysym name ("D", "space", "F9", "Pause").
struct KeyCombination {
    enum Modifier : unsigned { shift = 1, control = 2, alt = 4, super = 8 };

    unsigned modifiers = 0;
    std::string key;

    // None for a text that is no combination: no key, an unknown modifier, an empty part.
    static std::optional<KeyCombination> parse(std::string_view text);

    KeyCombination withShift() const { return {modifiers | shift, key}; }
    // "Super+Alt+Shift+D": modifiers in one order, a letter key in upper case.
    std::string text() const;
    // The desktop portal's form (the XDG shortcuts format): "LOGO+ALT+SHIFT+d".
    std::string portalTrigger() const;

    bool operator==(const KeyCombination&) const = default;
};

// The settings file's shortcuts, each possibly off: toggle, cancel, and push-to-talk (held to
// record, released to transcribe; off unless the user sets it).
struct ShortcutChoice {
    static constexpr const char* toggleKey = "shortcut";
    static constexpr const char* cancelKey = "cancelShortcut";
    static constexpr const char* pushToTalkKey = "pushToTalk";
    // Super+Alt+D: the Super+Alt layer is all but empty in GNOME, KDE Plasma, Xfce, Cinnamon,
    // MATE and the usual window managers' defaults, and D is for dictation.
    static constexpr const char* defaultToggle = "Super+Alt+D";
    static constexpr const char* off = "none";

    std::optional<KeyCombination> toggle;
    std::optional<KeyCombination> cancel;
    std::optional<KeyCombination> pushToTalk;
    // Texts that are neither a combination nor "none", to tell the user about.
    std::string unreadable;

    // From the stored texts; a missing cancel shortcut is the toggle one with Shift.
    static ShortcutChoice from(const std::optional<std::string>& toggleText,
                               const std::optional<std::string>& cancelText,
                               const std::optional<std::string>& pushToTalkText = std::nullopt);
};

}  // namespace plim::linux_desktop
