/*
 * Reads and writes shortcut texts. parse splits a text on '+', treating every part before the last
 * as a modifier and the last as the key. text and portalTrigger print the same combination in a
 * fixed modifier order, with names meant for the user or for the portal. ShortcutChoice::from
 * reads the three setting texts: it applies the default toggle, treats "none" as off, derives
 * cancel from toggle, and gathers the texts it could not read.
 */
#include "platform/linux/control/KeyCombination.hpp"

#include <array>
#include <cctype>
#include <utility>

#include "core/AsciiText.hpp"

namespace plim::linux_desktop {

namespace {

// Case-insensitive through lowercasing; every synonym maps to the same single bit.
std::optional<unsigned> modifierNamed(std::string_view name) {
    const std::string word = asciiLowercase(name);
    if (word == "super" || word == "meta" || word == "win" || word == "logo") {
        return KeyCombination::super;
    }
    if (word == "ctrl" || word == "control") return KeyCombination::control;
    if (word == "alt") return KeyCombination::alt;
    if (word == "shift") return KeyCombination::shift;
    return std::nullopt;
}

// Only a single ASCII letter changes case; names such as "space" or "F9" stay as written.
bool isLetter(const std::string& key) {
    return key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0]));
}

// names[i] belongs to order[i]; modifiers super|alt with key "D" give "Super+Alt+D".
std::string joined(unsigned modifiers, const std::array<const char*, 4>& names,
                   const std::string& key) {
    // Super, Ctrl, Alt, Shift: the order desktops show them in.
    constexpr std::array<unsigned, 4> order{KeyCombination::super, KeyCombination::control,
                                            KeyCombination::alt, KeyCombination::shift};
    std::string out;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if ((modifiers & order[i]) != 0) out += std::string(names[i]) + "+";
    }
    return out + key;
}

}  // namespace

std::optional<KeyCombination> KeyCombination::parse(std::string_view text) {
    KeyCombination combination;
    // " super + alt+d " yields the trimmed parts "super", "alt" and "d", so modifiers = 8|4 = 12
    // and key = "d".
    text = asciiTrimmed(text);
    while (true) {
        const auto plus = text.find('+');
        // The plus key is written "plus", its X name.
        const bool last = plus == std::string_view::npos;
        const std::string_view part = asciiTrimmed(last ? text : text.substr(0, plus));
        // An empty part, as in "Super++D" or "Super+", makes the whole text unreadable.
        if (part.empty()) return std::nullopt;
        if (last) {
            // A text that ends in a modifier, such as "Super+Alt", has no key.
            if (modifierNamed(part)) return std::nullopt;
            combination.key = std::string(part);
            return combination;
        }
        const auto modifier = modifierNamed(part);
        if (!modifier) return std::nullopt;
        // A repeated modifier, as in "Alt+alt+D", just sets the same bit again.
        combination.modifiers |= *modifier;
        text.remove_prefix(plus + 1);
    }
}

std::string KeyCombination::text() const {
    std::string name = key;
    // "d" becomes "D", so parse("super+alt+d")->text() gives "Super+Alt+D".
    if (isLetter(name)) name = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return joined(modifiers, {"Super", "Ctrl", "Alt", "Shift"}, name);
}

std::string KeyCombination::portalTrigger() const {
    std::string name = key;
    // Letters go to lower case for the portal: "D" gives "LOGO+ALT+d".
    if (isLetter(name)) name = asciiLowercase(name);
    return joined(modifiers, {"LOGO", "CTRL", "ALT", "SHIFT"}, name);
}

ShortcutChoice ShortcutChoice::from(const std::optional<std::string>& toggleText,
                                    const std::optional<std::string>& cancelText,
                                    const std::optional<std::string>& pushToTalkText) {
    ShortcutChoice choice;
    auto read = [&choice](const std::string& text) -> std::optional<KeyCombination> {
        const std::string_view value = asciiTrimmed(text);
        // Empty text and "none" in any case both mean off; neither counts as unreadable.
        if (value.empty() || asciiLowercase(value) == off) return std::nullopt;
        auto combination = KeyCombination::parse(value);
        if (!combination) {
            // Several bad texts are joined, each quoted: "foo", "bar".
            if (!choice.unreadable.empty()) choice.unreadable += ", ";
            choice.unreadable += "\"" + std::string(value) + "\"";
        }
        return combination;
    };
    // A missing toggle text takes the default; an explicit "none" turns it off.
    choice.toggle = read(toggleText.value_or(defaultToggle));
    if (cancelText) {
        choice.cancel = read(*cancelText);
    } else if (choice.toggle && (choice.toggle->modifiers & KeyCombination::shift) == 0) {
        choice.cancel = choice.toggle->withShift();
    }
    // Push-to-talk stays off unless its text is set.
    choice.pushToTalk = read(pushToTalkText.value_or(off));
    return choice;
}

}  // namespace plim::linux_desktop
