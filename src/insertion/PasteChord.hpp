#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/KeyEvents.hpp"

namespace plim {

// The keys that paste into one kind of application, and whether it pastes from the desktop's
// second clipboard (the primary selection) rather than the clipboard.
struct PasteChord {
    Chord keys;
    bool fromSelection = false;

    friend bool operator==(const PasteChord&, const PasteChord&) = default;

    // The desktop's usual paste shortcut, Control+V.
    static PasteChord standard();
    // What terminals understand: Control+Shift+V.
    static PasteChord terminal();

    // Reads "Ctrl+Shift+V", "Shift+Insert primary" and the like: modifiers Ctrl, Shift, Alt
    // (any case, joined by '+') before one key, a letter or Insert; the word "primary" after
    // a space means the text is pasted from the primary selection. Nothing for anything else.
    static std::optional<PasteChord> parse(std::string_view text);
};

// Which applications paste with a chord of their own, by the names the desktop gives their
// kind (X window classes, Wayland application ids), compared without regard to case. A user's entries replace built-in
// ones of the same name.
class PasteChords {
public:
    // The terminals known to need their own chord.
    static PasteChords builtIn();

    void set(const std::string& applicationClass, PasteChord chord);
    // The chord of the first name that has one.
    std::optional<PasteChord> find(const std::vector<std::string>& applicationClasses) const;

private:
    std::map<std::string, PasteChord> chords_;
};

}  // namespace plim
