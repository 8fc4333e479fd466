#pragma once

#include <memory>

#include "platform/KeyEvents.hpp"

namespace plim::linux_desktop {

class X11Display;

// Keystrokes through the XTest extension: they reach whichever window has the keyboard
// focus, as typed keys do. The command modifier is Control, the Linux paste shortcut being
// Control+V. In a Wayland session they reach only XWayland's windows, so a keystroke counts
// only while one of those is the active window. On a session without X or without XTest (Wayland
// alone) no source can be made, so no keystroke is ever claimed to have been sent.
class XTestKeyEvents final : public KeyEvents {
public:
    XTestKeyEvents();
    ~XTestKeyEvents() override;

    bool reachesFrontmostWindow() override;
    std::unique_ptr<Source> createSource(SourceState state) override;
    std::unique_ptr<Event> createKeyboardEvent(Source& source, std::uint16_t keyCode,
                                               bool keyDown) override;
    void setFlags(Event& event, std::uint64_t flags) override;
    void post(Tap tap, Event& event) override;

private:
    std::unique_ptr<X11Display> display_;
    bool hasXTest_ = false;
};

}  // namespace plim::linux_desktop
