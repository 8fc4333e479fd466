/*
 * Connects to the compositor, records every global it announces during one roundtrip, binds the
 * first seat, and then watches the socket from Qt's event loop. The registry listener only appends
 * to globals_; offers() and bind() search that list, and globals announced later are appended
 * whenever events are dispatched. A failed first roundtrip leaves the object empty, with no
 * registry, seat or notifier.
 */
#include "platform/linux/common/WaylandDisplay.hpp"

#include <wayland-client.h>

#include <QSocketNotifier>
#include <algorithm>

namespace plim::linux_desktop {

WaylandDisplay::WaylandDisplay(const DesktopSession& session) {
    // Without a compositor named, libwayland would try a default socket of its own.
    if (!session.waylandDisplay) return;
    display_ = wl_display_connect(nullptr);
    if (!display_) return;
    registry_ = wl_display_get_registry(display_);
    static const wl_registry_listener listener = {&WaylandDisplay::announce,
                                                  &WaylandDisplay::remove};
    wl_registry_add_listener(registry_, &listener, this);
    // The roundtrip makes the compositor send its globals before the constructor goes on; without
    // it the list would still be empty when the seat is bound.
    if (wl_display_roundtrip(display_) < 0) {
        wl_registry_destroy(registry_);
        wl_display_disconnect(display_);
        registry_ = nullptr;
        display_ = nullptr;
        return;
    }
    // bind() takes the first matching global, so the first announced seat is the one kept.
    seat_ = static_cast<wl_seat*>(bind(&wl_seat_interface, 1));
    notifier_ =
        std::make_unique<QSocketNotifier>(wl_display_get_fd(display_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { dispatchArrived(); });
}

WaylandDisplay::~WaylandDisplay() {
    notifier_.reset();
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
}

void WaylandDisplay::announce(void* data, wl_registry*, std::uint32_t name, const char* interface,
                              std::uint32_t version) {
    static_cast<WaylandDisplay*>(data)->globals_.push_back({name, interface, version});
}

bool WaylandDisplay::offers(const std::string& interface) const {
    return std::any_of(globals_.begin(), globals_.end(),
                       [&](const Global& global) { return global.interface == interface; });
}

void* WaylandDisplay::bind(const wl_interface* interface, std::uint32_t version) const {
    for (const Global& global : globals_) {
        if (global.interface != interface->name) continue;
        // The bound version is the lower of the asked and the announced one: asking for 3 from a
        // compositor announcing 2 binds at 2.
        return wl_registry_bind(registry_, global.name, interface,
                                std::min(version, global.version));
    }
    return nullptr;
}

bool WaylandDisplay::flush() {
    return display_ && wl_display_flush(display_) >= 0;
}

bool WaylandDisplay::roundtrip() {
    return display_ && wl_display_roundtrip(display_) >= 0;
}

void WaylandDisplay::dispatchArrived() {
    // The socket is readable: read what came without blocking, then handle it.
    if (wl_display_prepare_read(display_) == 0) {
        if (wl_display_read_events(display_) < 0) {
            notifier_->setEnabled(false);  // the compositor went away
            return;
        }
    }
    wl_display_dispatch_pending(display_);
    wl_display_flush(display_);
}

}  // namespace plim::linux_desktop
