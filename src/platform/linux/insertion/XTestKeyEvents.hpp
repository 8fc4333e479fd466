#pragma once

#include <memory>

#include "platform/KeyEvents.hpp"
#include "platform/linux/common/DesktopSession.hpp"

namespace plim::linux_desktop {

class X11Display;

// Keystrokes through the XTest extension: they reach whichever window has the keyboard
// focus, as typed keys do. In a Wayland session they reach only XWayland's windows, so a keystroke
// counts only while one of those is the active window. On a session without X or without XTest
// (Wayland alone) nothing is sent, so no keystroke is ever claimed to have been sent.
class XTestKeyEvents final : public KeyEvents {
public:
    explicit XTestKeyEvents(DesktopSession session);
    ~XTestKeyEvents() override;

    bool reachesFrontmostWindow() override;
    bool send(const Chord& chord) override;

private:
    DesktopSession session_;
    std::unique_ptr<X11Display> display_;
    bool hasXTest_ = false;
};

}  // namespace plim::linux_desktop
