#pragma once

#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>

namespace plim {

// Synthesized keyboard input. Key codes and flags are the portable vocabulary the core
// speaks; an adapter maps them onto its desktop's keys and its own paste shortcut.
class KeyEvents {
public:
    // The key that types the letter V.
    static constexpr std::uint16_t keyCodeV = 9;
    // The Insert key (where full-size keyboards have it).
    static constexpr std::uint16_t keyCodeInsert = 114;
    // The modifier of the desktop's command shortcuts (Control on Linux desktops).
    static constexpr std::uint64_t commandFlag = 0x100000;
    static constexpr std::uint64_t shiftFlag = 0x20000;
    static constexpr std::uint64_t controlFlag = 0x40000;
    static constexpr std::uint64_t alternateFlag = 0x80000;

    // The keys that type the letters A to Z on the ANSI layout, in alphabetical order.
    static constexpr std::uint8_t letterKeyCodes[26] = {0,  11, 8,  2,  14, 3,  5,  4,  34,
                                                        38, 40, 37, 46, 45, 31, 35, 12, 15,
                                                        1,  17, 32, 9,  13, 7,  16, 6};
    static std::optional<std::uint16_t> keyCodeForLetter(char letter) {
        const auto upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
        if (upper < 'A' || upper > 'Z') return std::nullopt;
        return letterKeyCodes[upper - 'A'];
    }
    static std::optional<char> letterForKeyCode(std::uint16_t keyCode) {
        for (int i = 0; i < 26; ++i) {
            if (letterKeyCodes[i] == keyCode) return static_cast<char>('a' + i);
        }
        return std::nullopt;
    }

    // Where events come from: the combined state of every input device of the session.
    enum class SourceState : std::int32_t { combinedSession = 1 };
    // Where events go: the input stream of the whole session, as if typed.
    enum class Tap : std::int32_t { hid = 0 };

    class Source {
    public:
        virtual ~Source() = default;
    };
    class Event {
    public:
        virtual ~Event() = default;
    };

    virtual ~KeyEvents() = default;

    // Whether a keystroke made now would reach the window in front. On a desktop that mixes
    // window systems, events injected into one reach only that one's windows.
    virtual bool reachesFrontmostWindow() = 0;
    // Nothing when no keystroke can be synthesized on this session.
    virtual std::unique_ptr<Source> createSource(SourceState state) = 0;
    // Nothing when the event cannot be made.
    virtual std::unique_ptr<Event> createKeyboardEvent(Source& source, std::uint16_t keyCode,
                                                       bool keyDown) = 0;
    // The event carries exactly these modifiers.
    virtual void setFlags(Event& event, std::uint64_t flags) = 0;
    virtual void post(Tap tap, Event& event) = 0;
};

}  // namespace plim
