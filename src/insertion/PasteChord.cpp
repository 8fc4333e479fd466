/*
 * Supplies paste chords: two fixed ones, a parser for chords the user writes, and a table keyed by
 * lower-cased application names. builtIn() fills that table for known terminals and editors, set()
 * adds or replaces entries, and find() returns the chord of the first given name that has one.
 */
#include "insertion/PasteChord.hpp"

#include "core/AsciiText.hpp"

namespace plim {

PasteChord PasteChord::standard() {
    return {{Key::v, Modifier::control}, false};
}

PasteChord PasteChord::terminal() {
    return {{Key::v, Modifier::control | Modifier::shift}, false};
}

std::optional<PasteChord> PasteChord::parse(std::string_view text) {
    text = asciiTrimmed(text);
    PasteChord chord;
    // Whatever follows the first space or tab must be the word "primary" in any case, or the whole
    // text is refused; "Shift+Insert primary" keeps "Shift+Insert" and marks the paste as coming
    // from the selection.
    if (const auto space = text.find_first_of(" \t"); space != std::string_view::npos) {
        if (asciiLowercase(asciiTrimmed(text.substr(space))) != "primary") return std::nullopt;
        chord.fromSelection = true;
        text = text.substr(0, space);
    }
    for (;;) {
        const auto plus = text.find('+');
        // With no '+' left, substr(0, npos) takes the whole remainder, which must then be the key.
        // Empty text or a trailing "Ctrl+" leaves an empty part here and is refused.
        const std::string part = asciiLowercase(text.substr(0, plus));
        if (plus == std::string_view::npos) {
            if (part == "insert") {
                chord.keys.key = Key::insert;
            } else if (const auto letter =
                           part.size() == 1 ? keyForLetter(part[0]) : std::nullopt) {
                chord.keys.key = *letter;
            } else {
                return std::nullopt;
            }
            return chord;
        }
        Modifier modifier{};
        if (part == "ctrl" || part == "control") {
            modifier = Modifier::control;
        } else if (part == "shift") {
            modifier = Modifier::shift;
        } else if (part == "alt") {
            modifier = Modifier::alt;
        } else {
            return std::nullopt;
        }
        // A modifier named twice, as in "Ctrl+Control+V", is refused rather than merged.
        if (chord.keys.modifiers.has(modifier)) return std::nullopt;
        chord.keys.modifiers = chord.keys.modifiers | modifier;
        // Example: "Ctrl+Shift+V" takes control, then shift, then leaves "V", which becomes
        // Key::v.
        text = text.substr(plus + 1);
    }
}

PasteChords PasteChords::builtIn() {
    PasteChords table;
    // xterm and its relatives bind no clipboard paste by default; Shift+Insert pastes the
    // primary selection.
    const PasteChord fromPrimary{{Key::insert, Modifier::shift}, true};
    for (const char* name : {"xterm", "uxterm", "urxvt", "rxvt"}) table.set(name, fromPrimary);
    for (const char* name :
         {"gnome-terminal-server", "gnome-terminal", "org.gnome.console", "kgx", "xfce4-terminal",
          "konsole", "kitty", "alacritty", "foot", "footclient", "sakura", "terminator", "tilix",
          "lxterminal", "qterminal", "mate-terminal", "terminology", "st-256color",
          "org.wezfurlong.wezterm", "guake", "tilda", "yakuake", "cool-retro-term",
          // Their application ids on Wayland, where they differ from the
          // X class.
          "org.kde.konsole", "org.kde.yakuake", "org.gnome.terminal", "org.gnome.ptyxis",
          "com.gexperts.tilix", "io.elementary.terminal", "com.raggesilver.blackbox",
          "com.mitchellh.ghostty", "org.codeberg.dnkl.foot", "contour", "wezterm"}) {
        table.set(name, PasteChord::terminal());
    }
    // Editors that yank rather than paste: Control+V scrolls there, Shift+Insert yanks the
    // clipboard.
    const PasteChord yank{{Key::insert, Modifier::shift}, false};
    for (const char* name : {"emacs", "xemacs", "lemacs"}) table.set(name, yank);
    return table;
}

void PasteChords::set(const std::string& applicationClass, PasteChord chord) {
    // insert_or_assign lets a later entry, such as the user's, replace an earlier one of the same
    // lower-cased name.
    chords_.insert_or_assign(asciiLowercase(applicationClass), chord);
}

std::optional<PasteChord> PasteChords::find(
    const std::vector<std::string>& applicationClasses) const {
    // The caller's order decides: the first name that has an entry wins, even if a later name has
    // one too.
    for (const auto& name : applicationClasses) {
        if (auto found = chords_.find(asciiLowercase(name)); found != chords_.end())
            return found->second;
    }
    return std::nullopt;
}

}  // namespace plim
