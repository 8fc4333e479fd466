#include "platform/linux/insertion/X11SelectionReader.hpp"

#include <poll.h>

#include <algorithm>
#include <climits>
#include <cstdint>

// Last: Xlib's macros clash with the standard headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace plim::linux_desktop {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Waits for the next event of `display` until `deadline`, or until `stopping` says so.
bool nextEvent(Display* display, XEvent& event, SteadyClock::time_point deadline,
               const std::function<bool()>& stopping) {
    while (XPending(display) == 0) {
        if (stopping()) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now())
                .count();
        if (left <= 0) return false;
        pollfd ready{ConnectionNumber(display), POLLIN, 0};
        // A short slice, so that a reader being closed is not held by a silent owner.
        ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 50)));
    }
    XNextEvent(display, &event);
    return true;
}

// The property's value as bytes; 32-bit items come from Xlib as longs and go back to 32 bits.
std::optional<std::string> takeProperty(Display* display, Window window, Atom property,
                                        Atom& type) {
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type,
                           &format, &items, &after, &data) != Success) {
        return std::nullopt;
    }
    std::string bytes;
    if (data && format == 32) {
        const auto* longs = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < items; ++i) {
            const auto value = static_cast<std::uint32_t>(longs[i]);
            bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
        }
    } else if (data) {
        bytes.assign(reinterpret_cast<const char*>(data), items * (format / 8));
    }
    if (data) XFree(data);
    return bytes;
}

}  // namespace

X11SelectionReader::X11SelectionReader() = default;

X11SelectionReader::~X11SelectionReader() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void X11SelectionReader::read(std::string selection, std::string target,
                              std::chrono::milliseconds timeout, Answer answer) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({std::move(selection), std::move(target), timeout, std::move(answer)});
    }
    // Started at the first read, not with the program: an idle Plim keeps no thread and no
    // second display connection for a clipboard it has not had to read yet. Reads come from
    // the main thread only, so the thread is started once.
    if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
    wake_.notify_one();
}

void X11SelectionReader::serve() {
    Display* display = XOpenDisplay(nullptr);
    Window window = 0;
    if (display) {
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display, window, PropertyChangeMask);
    }
    const auto stopping = [this] {
        std::lock_guard lock(mutex_);
        return stopping_;
    };
    for (;;) {
        Request request;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) break;
            request = std::move(queue_.front());
            queue_.pop_front();
        }
        // A name another program listed is asked for only when it can name an atom at all:
        // an empty one would be refused by the server, and the default handler of an X error
        // ends the process.
        if (!display || request.selection.empty() || request.target.empty() ||
            request.target.find('\0') != std::string::npos) {
            request.answer(std::nullopt);
            continue;
        }
        const auto deadline = SteadyClock::now() + request.timeout;
        const Atom selection = XInternAtom(display, request.selection.c_str(), False);
        const Atom target = XInternAtom(display, request.target.c_str(), False);
        const Atom property = XInternAtom(display, "PLIM_SELECTION", False);
        const Atom incremental = XInternAtom(display, "INCR", False);
        XDeleteProperty(display, window, property);
        XConvertSelection(display, selection, target, property, window, CurrentTime);
        XFlush(display);
        std::optional<std::string> result;
        XEvent event;
        bool incrementalTransfer = false;
        while (nextEvent(display, event, deadline, stopping)) {
            if (event.type == SelectionNotify && event.xselection.requestor == window) {
                if (event.xselection.property == None) break;
                Atom type = None;
                result = takeProperty(display, window, property, type);
                if (result && type == incremental) {
                    // The owner sends a large value in pieces, each announced by a new value
                    // of the property; an empty piece ends it.
                    incrementalTransfer = true;
                    result = std::string();
                    XFlush(display);
                    continue;
                }
                break;
            }
            if (incrementalTransfer && event.type == PropertyNotify &&
                event.xproperty.window == window && event.xproperty.atom == property &&
                event.xproperty.state == PropertyNewValue) {
                Atom type = None;
                auto piece = takeProperty(display, window, property, type);
                XFlush(display);
                if (!piece) {
                    result.reset();
                    break;
                }
                if (piece->empty()) {
                    incrementalTransfer = false;
                    break;
                }
                result->append(*piece);
            }
        }
        // Cut short by the deadline: what came is not the whole value.
        if (incrementalTransfer) result.reset();
        if (result && request.target == "TARGETS") {
            std::string names;
            for (std::size_t at = 0; at + 4 <= result->size(); at += 4) {
                std::uint32_t atom = 0;
                result->copy(reinterpret_cast<char*>(&atom), 4, at);
                if (char* name = XGetAtomName(display, atom)) {
                    names.append(name);
                    names.push_back('\0');
                    XFree(name);
                }
            }
            result = std::move(names);
        }
        request.answer(std::move(result));
    }
    if (display) {
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
}

}  // namespace plim::linux_desktop
