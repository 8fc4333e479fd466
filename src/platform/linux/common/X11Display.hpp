#pragma once

// Internal to the X11 adapters: include only from their .cpp files, after every other header,
// since Xlib defines macros (Status, None, Bool, True, False) that clash with other code.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace plim::linux_desktop {

// A private connection to the session's X server (the one Xlib finds). Empty on a session without X
// (Wayland alone); every user checks. Errors of requests made inside an X11ErrorTrap are swallowed
// instead of reaching Xlib's default handler, which would end the process: windows of other
// applications can vanish between two requests.
class X11Display {
public:
    X11Display();
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    explicit operator bool() const { return display_ != nullptr; }
    Display* get() const { return display_; }
    Window root() const;
    Atom atom(const char* name) const;

    // The 32-bit items of a window property of `type` (XA_WINDOW, XA_CARDINAL, ...); empty
    // when the window or the property is missing.
    std::vector<unsigned long> property(Window window, const char* name, Atom type) const;
    std::optional<unsigned long> firstOfProperty(Window window, const char* name, Atom type) const;
    // A text property (8-bit items of any type); none when missing.
    std::optional<std::string> textProperty(Window window, const char* name) const;

private:
    Display* display_ = nullptr;
};

// Catches X errors of the requests made during its life; failed() tells whether any came.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    bool failed();

private:
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*);
    int outerErrors_ = 0;
};

}  // namespace plim::linux_desktop
