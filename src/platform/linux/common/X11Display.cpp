#include "platform/linux/common/X11Display.hpp"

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

namespace {

// One window property as the server holds it: its type, item width and items.
struct RawProperty {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned char* data = nullptr;
    ~RawProperty() {
        if (data) XFree(data);
    }
};

bool readProperty(Display* display, Window window, Atom name, Atom type, RawProperty& out) {
    if (!display || window == 0) return false;
    X11ErrorTrap trap(display);
    unsigned long remaining = 0;
    const int result = XGetWindowProperty(display, window, name, 0, 65536, False, type, &out.type,
                                          &out.format, &out.count, &remaining, &out.data);
    return !trap.failed() && result == Success && out.data != nullptr;
}

}  // namespace

std::vector<unsigned long> X11Display::property(Window window, const char* name, Atom type) const {
    std::vector<unsigned long> items;
    RawProperty raw;
    if (readProperty(display_, window, atom(name), type, raw) && raw.type == type &&
        raw.format == 32) {
        // Format 32 comes as an array of long, whatever the width of long.
        const auto* values = reinterpret_cast<const unsigned long*>(raw.data);
        items.assign(values, values + raw.count);
    }
    return items;
}

std::optional<unsigned long> X11Display::firstOfProperty(Window window, const char* name,
                                                         Atom type) const {
    auto items = property(window, name, type);
    if (items.empty()) return std::nullopt;
    return items.front();
}

std::optional<std::string> X11Display::textProperty(Window window, const char* name) const {
    RawProperty raw;
    if (!readProperty(display_, window, atom(name), AnyPropertyType, raw) || raw.format != 8) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(raw.data), raw.count);
}

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);
    outerErrors_ = trappedErrors;
    trappedErrors = 0;
    previous_ = XSetErrorHandler(countError);
}

bool X11ErrorTrap::failed() {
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
