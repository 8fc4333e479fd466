/*
 * Answers window questions from two sources: the given Workspace, and the compositor's own list of
 * windows read through the wlr foreign-toplevel protocol. ForeignToplevels binds the protocol
 * manager on a WaylandDisplay of its own and keeps a std::list of windows that its listener
 * callbacks add to, update and remove from. Each window it hears of gets a new id counted up from
 * firstToplevelId. ToplevelWorkspace sends a call to the compositor's list only when the window id
 * lies in that range; any other id goes to the given Workspace.
 */
#include "platform/linux/insertion/ToplevelWorkspace.hpp"

#include <wayland-client.h>

#include <algorithm>
#include <list>

#include "platform/linux/common/WaylandDisplay.hpp"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

namespace plim::linux_desktop {

namespace {

// The compositor's windows get ids above every X window id (29 bits), so the two kinds of
// window in one session never share one.
constexpr WindowId firstToplevelId = WindowId(1) << 40;
constexpr std::uint32_t activatedState = 2;

// Ids are handed out from firstToplevelId upward and never reused, so any id at or above it came
// from the compositor's list.
bool isToplevelId(WindowId window) {
    return window >= firstToplevelId;
}

}  // namespace

// The compositor's list of windows, kept current from its events. A window's changes come in
// parts and count from the "done" that closes them.
class ForeignToplevels {
public:
    // When there is no display or no manager, manager_ stays null: available() is false, and
    // active() and appId() return noWindow and nullopt.
    explicit ForeignToplevels(const DesktopSession& session) : display_(session) {
        if (!display_) return;
        manager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(
            display_.bind(&zwlr_foreign_toplevel_manager_v1_interface, 3));
        if (!manager_) return;
        // A single static listener serves every instance; which instance an event is for comes
        // from the data pointer given with it.
        static const zwlr_foreign_toplevel_manager_v1_listener listener = {
            &ForeignToplevels::added, &ForeignToplevels::finished};
        zwlr_foreign_toplevel_manager_v1_add_listener(manager_, &listener, this);
        // The windows that exist already are announced at once.
        display_.roundtrip();
    }
    // Each window's handle is destroyed before the manager is stopped. The flush sends these
    // requests at once, because no later dispatch will send them.
    ~ForeignToplevels() {
        for (Toplevel& toplevel : toplevels_)
            zwlr_foreign_toplevel_handle_v1_destroy(toplevel.handle);
        if (manager_) {
            zwlr_foreign_toplevel_manager_v1_stop(manager_);
            zwlr_foreign_toplevel_manager_v1_destroy(manager_);
        }
        display_.flush();
    }
    ForeignToplevels(const ForeignToplevels&) = delete;
    ForeignToplevels& operator=(const ForeignToplevels&) = delete;

    bool available() const { return manager_ != nullptr; }

    // The window with the keyboard focus now: what the compositor sent before answering counts.
    WindowId active() {
        // The roundtrip first handles the events already queued, so a focus change that reached
        // its "done" counts; a failed roundtrip gives noWindow. If two windows were marked
        // activated, the first one announced wins.
        if (!manager_ || !display_.roundtrip()) return noWindow;
        const auto found =
            std::find_if(toplevels_.begin(), toplevels_.end(),
                         [](const Toplevel& toplevel) { return toplevel.activated; });
        return found != toplevels_.end() ? found->id : noWindow;
    }

    std::optional<std::string> appId(WindowId window) {
        if (!manager_ || !display_.roundtrip()) return std::nullopt;
        const Toplevel* toplevel = find(window);
        if (!toplevel || toplevel->appId.empty()) return std::nullopt;
        return toplevel->appId;
    }

    void activate(WindowId window) {
        // This uses the list as it stood at the last dispatch, with no roundtrip. An unknown id or
        // a missing seat makes it do nothing.
        const Toplevel* toplevel = find(window);
        if (!toplevel || !display_.seat()) return;
        zwlr_foreign_toplevel_handle_v1_activate(toplevel->handle, display_.seat());
        display_.flush();
    }

private:
    // owner lets the closed callback reach the list. The pending fields hold what an event
    // announces until the "done" event applies it.
    struct Toplevel {
        ForeignToplevels* owner;
        zwlr_foreign_toplevel_handle_v1* handle;
        WindowId id;
        std::string appId, pendingAppId;
        bool activated = false, pendingActivated = false;
    };

    const Toplevel* find(WindowId window) const {
        const auto found =
            std::find_if(toplevels_.begin(), toplevels_.end(),
                         [&](const Toplevel& toplevel) { return toplevel.id == window; });
        return found != toplevels_.end() ? &*found : nullptr;
    }

    static void added(void* manager, zwlr_foreign_toplevel_manager_v1*,
                      zwlr_foreign_toplevel_handle_v1* announced) {
        auto* self = static_cast<ForeignToplevels*>(manager);
        // The entry's address is the listener's data, and it stays valid only because list
        // elements never move.
        Toplevel& entry =
            self->toplevels_.emplace_back(Toplevel{self, announced, self->nextId_++, {}, {}});
        static const zwlr_foreign_toplevel_handle_v1_listener listener = {
            [](void*, zwlr_foreign_toplevel_handle_v1*, const char*) {},  // title
            [](void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId) {
                // A null app id is stored as empty, and appId() reports an empty one as nullopt.
                static_cast<Toplevel*>(data)->pendingAppId = appId ? appId : "";
            },
            [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},  // output_enter
            [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},  // output_leave
            [](void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
                bool activated = false;
                const auto* state = static_cast<const std::uint32_t*>(states->data);
                // The array's size is in bytes, so 12 bytes hold three states. The window counts
                // as activated if any entry equals activatedState.
                for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
                    activated = activated || state[i] == activatedState;
                }
                static_cast<Toplevel*>(data)->pendingActivated = activated;
            },
            [](void* data, zwlr_foreign_toplevel_handle_v1*) {  // done
                auto* toplevel = static_cast<Toplevel*>(data);
                // Both values change together at "done", so until then every query sees the
                // window's previous app id and focus.
                toplevel->appId = toplevel->pendingAppId;
                toplevel->activated = toplevel->pendingActivated;
            },
            [](void* data, zwlr_foreign_toplevel_handle_v1* handle) {  // closed
                auto* toplevel = static_cast<Toplevel*>(data);
                // remove_if frees the entry that `toplevel` points to. Nothing may touch it after
                // this line.
                zwlr_foreign_toplevel_handle_v1_destroy(handle);
                toplevel->owner->toplevels_.remove_if(
                    [handle](const Toplevel& each) { return each.handle == handle; });
            },
            [](void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {},
        };
        zwlr_foreign_toplevel_handle_v1_add_listener(announced, &listener, &entry);
    }

    static void finished(void* data, zwlr_foreign_toplevel_manager_v1*) {
        auto* self = static_cast<ForeignToplevels*>(data);
        // After finished, available() is false and every query answers nothing. The entries
        // already in the list stay until the destructor.
        zwlr_foreign_toplevel_manager_v1_destroy(self->manager_);
        self->manager_ = nullptr;
    }

    WaylandDisplay display_;
    zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;
    // A list: each window's listener holds its address.
    std::list<Toplevel> toplevels_;
    WindowId nextId_ = firstToplevelId;
};

ToplevelWorkspace::ToplevelWorkspace(const DesktopSession& session, Workspace& windowSystem)
    : windowSystem_(windowSystem), toplevels_(std::make_unique<ForeignToplevels>(session)) {}

ToplevelWorkspace::~ToplevelWorkspace() = default;

bool ToplevelWorkspace::available() const {
    return toplevels_->available();
}

std::optional<std::int32_t> ToplevelWorkspace::frontmostApplication() {
    return windowSystem_.frontmostApplication();
}

WindowId ToplevelWorkspace::frontmostWindow() {
    const WindowId window = windowSystem_.frontmostWindow();
    // The compositor's list is asked only when the given Workspace has no active window.
    return window != noWindow ? window : toplevels_->active();
}

bool ToplevelWorkspace::isRunning(std::int32_t pid) {
    return windowSystem_.isRunning(pid);
}

std::vector<std::string> ToplevelWorkspace::applicationClasses(std::int32_t pid, WindowId window) {
    // An id below firstToplevelId belongs to the given Workspace, whatever pid comes with it.
    if (!isToplevelId(window)) return windowSystem_.applicationClasses(pid, window);
    if (auto appId = toplevels_->appId(window)) return {*appId};
    return {};
}

// For a compositor window, active() makes a roundtrip first, so the check compares against the
// focus as it is now.
void ToplevelWorkspace::activate(std::int32_t pid, WindowId window) {
    if (!isToplevelId(window)) {
        windowSystem_.activate(pid, window);
        return;
    }
    // As with X: re-activating the active window may make its toolkit select a field's text.
    if (toplevels_->active() != window) toplevels_->activate(window);
}

}  // namespace plim::linux_desktop
