#pragma once

#include <cstdint>
#include <memory>

namespace plim {

// Synthesized keyboard input. Key codes and flags are the portable vocabulary the core
// speaks; an adapter maps them onto its desktop's keys and its own paste shortcut.
class KeyEvents {
public:
    // The key that types the letter V.
    static constexpr std::uint16_t keyCodeV = 9;
    // The modifier of the desktop's command shortcuts (Control on Linux desktops).
    static constexpr std::uint64_t commandFlag = 0x100000;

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
