/*
 * Measures how long a program on the session bus takes to answer, and plays awkward X clipboard
 * owners against it. LoopProbe opens a private bus connection when constructed. start() clears its
 * figures and starts a thread running run(), which asks for the Phase property over and over,
 * recording each wait under mutex_. stop() clears running_, joins the thread and returns a copy of
 * the figures. ClipboardOwner runs serve() on its own thread and X display, and its constructor
 * waits until that thread has claimed CLIPBOARD. timedControlCall and ownerOf each open and
 * release a fresh connection per call.
 */
#include "StallProbe.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <vector>

// Xlib last: its macros clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace plim::bench {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A connection of the probe's own, so that nothing else of the benchmark queues behind it.
GDBusConnection* privateSessionConnection() {
    // Null when no session bus address can be found; the caller owns the string, freed after
    // connecting.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return nullptr;
    // Registering with the message bus is what lets calls reach well-known names; any failure
    // yields null, which callers treat as "no session bus".
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return connection;
}

}  // namespace

struct LoopProbe::Connection {
    GDBusConnection* bus = nullptr;
};

// The bus may be null here; run() then counts every turn as a failure.
LoopProbe::LoopProbe() : connection_(new Connection{privateSessionConnection()}) {}

LoopProbe::~LoopProbe() {
    // The thread uses connection_, so it must be joined before the connection is released.
    if (running_) stop();
    if (connection_->bus) g_object_unref(connection_->bus);
    delete connection_;
}

void LoopProbe::start() {
    {
        std::lock_guard lock(mutex_);
        // start() must follow a stop(), since assigning to a still-joinable std::thread terminates
        // the process.
        figures_ = {};
    }
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

LoopProbe::Figures LoopProbe::stop() {
    running_ = false;
    // May block for up to the 60 s call timeout if a call is in flight.
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return figures_;
}

void LoopProbe::run() {
    while (running_) {
        const auto asked = SteadyClock::now();
        GError* error = nullptr;
        GVariant* reply =
            connection_->bus
                ? g_dbus_connection_call_sync(
                      connection_->bus, "io.plim.Plim", "/io/plim/Plim",
                      "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "io.plim.Plim", "Phase"), G_VARIANT_TYPE("(v)"),
                      G_DBUS_CALL_FLAGS_NO_AUTO_START, 60000, nullptr, &error)
                : nullptr;
        // Failed calls are timed too, so a call that times out shows as a longestMs of about
        // 60000.
        const double waited =
            std::chrono::duration<double, std::milli>(SteadyClock::now() - asked).count();
        {
            std::lock_guard lock(mutex_);
            figures_.longestMs = std::max(figures_.longestMs, waited);
            if (reply) {
                ++figures_.answers;
            } else if (figures_.failures++ == 0) {
                figures_.firstError = error ? error->message : "no session bus";
            }
        }
        if (error) g_error_free(error);
        if (reply) g_variant_unref(reply);
        // Often enough to see any gap of a few milliseconds, rarely enough not to make one.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

ClipboardOwner::ClipboardOwner(Kind kind, std::size_t bytes) : kind_(kind), bytes_(bytes) {
    thread_ = std::thread([this] { serve(); });
    // Polls for up to 5 s; if the display cannot be opened, owns_ stays false and the caller
    // learns this through owns().
    for (auto end = SteadyClock::now() + std::chrono::seconds(5);
         !owns_ && SteadyClock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ClipboardOwner::~ClipboardOwner() {
    // Idle turns of serve() check stopping_ every 2 ms, so the join returns soon after.
    stopping_ = true;
    thread_.join();
}

void ClipboardOwner::serve() {
    ::Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom targets = XInternAtom(display, "TARGETS", False);
    std::vector<Atom> formats;
    for (const char* name :
         {"image/png", "image/bmp", "image/jpeg", "image/tiff", "image/gif", "image/webp",
          "image/x-icon", "image/x-xpixmap", "image/x-portable-pixmap", "image/x-portable-graymap",
          "image/x-tga", "image/avif"}) {
        formats.push_back(XInternAtom(display, name, False));
    }
    // XSync waits until the server has handled the claim, so the read-back reflects whether it
    // took effect.
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    XSync(display, False);
    owns_ = XGetSelectionOwner(display, clipboard) == window;
    // One buffer serves every format; with the default of 0 bytes each format is answered with an
    // empty property.
    const std::string picture(bytes_, '\x5a');
    while (!stopping_) {
        // A frozen owner: it holds the clipboard and reads nothing, as a hung program does.
        if (kind_ == Kind::neverAnswers || XPending(display) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        // After losing the clipboard it still answers requests that reach it; only owns() changes.
        if (event.type == SelectionClear) owns_ = false;
        if (event.type != SelectionRequest) continue;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XSelectionEvent answer{};
        answer.type = SelectionNotify;
        answer.requestor = request.requestor;
        answer.selection = request.selection;
        answer.target = request.target;
        answer.time = request.time;
        // None tells the requestor the target was refused, and it stays None for targets not
        // offered.
        answer.property = None;
        // Requestors that pass no property get the reply in a property named after the target.
        const Atom property = request.property != None ? request.property : request.target;
        // Thirteen 32-bit atoms: the twelve image formats plus TARGETS itself.
        if (request.target == targets) {
            std::vector<Atom> offered = formats;
            offered.push_back(targets);
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered.data()),
                            int(offered.size()));
            answer.property = property;
        } else if (std::find(formats.begin(), formats.end(), request.target) != formats.end()) {
            XChangeProperty(display, request.requestor, property, request.target, 8,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(picture.data()),
                            int(picture.size()));
            answer.property = property;
        }
        // Every request gets a SelectionNotify, so no requestor is left waiting.
        XSendEvent(display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&answer));
        XFlush(display);
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

TimedCall timedControlCall(const std::string& method) {
    GDBusConnection* bus = privateSessionConnection();
    // A zero wait with an error means the connection, not the call, failed.
    if (!bus) return {0, "no session bus"};
    const auto asked = SteadyClock::now();
    GError* error = nullptr;
    // No arguments and no reply type check; NO_AUTO_START makes a missing program fail instead of
    // being launched.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "io.plim.Plim", "/io/plim/Plim", "io.plim.Plim", method.c_str(), nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 60000, nullptr, &error);
    // Only the call is timed, not the connection setup.
    TimedCall call{std::chrono::duration<double, std::milli>(SteadyClock::now() - asked).count(),
                   std::nullopt};
    if (reply) g_variant_unref(reply);
    if (error) {
        call.error = error->message;
        g_error_free(error);
    }
    g_object_unref(bus);
    return call;
}

std::optional<pid_t> ownerOf(const std::string& busName) {
    GDBusConnection* bus = privateSessionConnection();
    if (!bus) return std::nullopt;
    // The bus daemon maps the name to a process id; any error, including an unowned name, gives
    // nullopt.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", busName.c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    std::optional<pid_t> pid;
    if (reply) {
        guint32 value = 0;
        g_variant_get(reply, "(u)", &value);
        pid = pid_t(value);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return pid;
}

}  // namespace plim::bench
