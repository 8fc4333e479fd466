#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct wl_display;
struct wl_interface;
struct wl_registry;
struct wl_seat;
class QSocketNotifier;

#include "platform/linux/common/DesktopSession.hpp"

namespace plim::linux_desktop {

// A private connection to the session's Wayland compositor, with the globals it announced at
// connection time. Empty on a session without Wayland (X11 alone); every user checks. Events
// are handled from Qt's event loop as they arrive, and by roundtrip().
class WaylandDisplay {
public:
    explicit WaylandDisplay(const DesktopSession& session);
    ~WaylandDisplay();
    WaylandDisplay(const WaylandDisplay&) = delete;
    WaylandDisplay& operator=(const WaylandDisplay&) = delete;

    explicit operator bool() const { return display_ != nullptr; }
    wl_display* get() const { return display_; }
    // The first seat (the keyboard and clipboard belong to a seat); null when there is none.
    wl_seat* seat() const { return seat_; }

    // Whether the compositor offers `interface` (by its protocol name).
    bool offers(const std::string& interface) const;
    // The global of `interface` bound at no more than `version`; null when not offered. The
    // caller owns the proxy.
    void* bind(const wl_interface* interface, std::uint32_t version) const;

    // Sends the queued requests; false once the connection is broken.
    bool flush();
    // Sends the queued requests and handles every event the compositor sent before answering;
    // false once the connection is broken.
    bool roundtrip();

private:
    struct Global {
        std::uint32_t name;
        std::string interface;
        std::uint32_t version;
    };
    static void announce(void* data, wl_registry*, std::uint32_t name, const char* interface,
                         std::uint32_t version);
    static void remove(void*, wl_registry*, std::uint32_t) {}
    void dispatchArrived();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    std::vector<Global> globals_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace plim::linux_desktop
