/*
 * Wraps one Xlib connection for reading window properties. Each read runs under an error trap, so
 * a window that vanished between requests gives an empty result and Xlib's default handler never
 * sees the error. The trap syncs with the server, swaps in a counting handler and restores the
 * previous one when it is destroyed. It keeps the outer count, so traps can nest. A read whose
 * trap saw an error drops whatever data came back.
 */
#include "platform/linux/X11Display.hpp"

namespace plim::linux_desktop {

namespace {

// Xlib reports errors through one process-wide callback; the trap is used on the main thread
// only, so one flag serves every trap.
int trappedErrors = 0;

int countError(Display*, XErrorEvent*) {
    ++trappedErrors;
    return 0;
}

}  // namespace

// XOpenDisplay returns null when no X server can be reached; root, property and textProperty check
// for that before touching the connection.
X11Display::X11Display() : display_(XOpenDisplay(nullptr)) {}

X11Display::~X11Display() {
    if (display_) XCloseDisplay(display_);
}

Window X11Display::root() const {
    return display_ ? DefaultRootWindow(display_) : 0;
}

Atom X11Display::atom(const char* name) const {
    return XInternAtom(display_, name, False);
}

std::vector<unsigned long> X11Display::property(Window window, const char* name, Atom type) const {
    std::vector<unsigned long> items;
    if (!display_ || window == 0) return items;
    X11ErrorTrap trap(display_);
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // Reads up to 4096 items from offset 0 without deleting the property; items count only when
    // the stored type equals the requested one and the format is 32.
    const int result = XGetWindowProperty(display_, window, atom(name), 0, 4096, False, type,
                                          &actualType, &actualFormat, &count, &remaining, &data);
    if (result == Success && data && actualType == type && actualFormat == 32) {
        // Format 32 comes as an array of long, whatever the width of long.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        items.assign(values, values + count);
    }
    if (data) XFree(data);
    if (trap.failed()) items.clear();
    return items;
}

std::optional<unsigned long> X11Display::firstOfProperty(Window window, const char* name,
                                                         Atom type) const {
    auto items = property(window, name, type);
    if (items.empty()) return std::nullopt;
    return items.front();
}

std::optional<std::string> X11Display::textProperty(Window window, const char* name) const {
    if (!display_ || window == 0) return std::nullopt;
    X11ErrorTrap trap(display_);
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> text;
    const int result =
        XGetWindowProperty(display_, window, atom(name), 0, 65536, False, AnyPropertyType,
                           &actualType, &actualFormat, &count, &remaining, &data);
    // Any type is accepted as long as the items are 8-bit, so both STRING and UTF8_STRING come
    // back as raw bytes, with count in bytes.
    if (result == Success && data && actualFormat == 8) {
        text.emplace(reinterpret_cast<const char*>(data), count);
    }
    if (data) XFree(data);
    if (trap.failed()) text.reset();
    return text;
}

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display) {
    // Syncing first makes errors from earlier requests reach the previous handler, so they are not
    // counted against this trap.
    XSync(display_, False);
    outerErrors_ = trappedErrors;
    trappedErrors = 0;
    previous_ = XSetErrorHandler(countError);
}

bool X11ErrorTrap::failed() {
    // The sync makes the server answer every request sent so far, so their errors are counted
    // before the flag is read.
    XSync(display_, False);
    return trappedErrors != 0;
}

X11ErrorTrap::~X11ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
    // An enclosing trap still sees what happened inside this one.
    trappedErrors += outerErrors_;
}

}  // namespace plim::linux_desktop
