#include "platform/linux/insertion/AtspiAccessibility.hpp"

#include <atspi/atspi.h>
#include <gio/gio.h>
#include <unistd.h>

#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Last: Xlib's macros would clash with the headers above.
#include "platform/linux/common/X11Display.hpp"

namespace plim::linux_desktop {

namespace {

constexpr int callTimeoutMs = 800;
// libatspi can allow applications a longer timeout while they start up, counted from the
// moment this process first saw them, which is usually the capture of the dictation itself:
// a frozen application would then hold every call for up to that long. No such grace.
constexpr int noStartupGrace = -1;
// A walk over a huge tree gives up rather than keep the main thread.
constexpr int walkBudget = 5000;

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GErrorSlot {
    GError* error = nullptr;
    ~GErrorSlot() {
        if (error) g_error_free(error);
    }
    GError** out() {
        if (error) g_error_free(error);
        error = nullptr;
        return &error;
    }
    explicit operator bool() const { return error != nullptr; }
};

struct GFreeString {
    void operator()(gchar* text) const { g_free(text); }
};
using OwnedText = std::unique_ptr<gchar, GFreeString>;

AccessibilityStatus statusOf(const GError* error) {
    if (!error) return AccessibilityStatus::success;
    const std::string message = error->message ? error->message : "";
    if (message.find("NoReply") != std::string::npos ||
        message.find("imeout") != std::string::npos ||
        message.find("did not receive a reply") != std::string::npos) {
        return AccessibilityStatus::cannotComplete;
    }
    if (message.find("UnknownObject") != std::string::npos ||
        message.find("ServiceUnknown") != std::string::npos) {
        return AccessibilityStatus::invalidElement;
    }
    return AccessibilityStatus::failure;
}

// An element of another application, or (with no accessible) the stand-in for a whole
// application, which is looked up by process id at each use: the application may register
// with the accessibility bus later than it shows its window.
class AtspiElement final : public AccessibilityElementHandle {
public:
    explicit AtspiElement(std::int32_t applicationPid) : pid(applicationPid) {}
    explicit AtspiElement(AtspiAccessible* owned) : accessible(owned) {
        auto* object = ATSPI_OBJECT(owned);
        if (object->app && object->app->bus_name) busName = object->app->bus_name;
        if (object->path) path = object->path;
    }
    ~AtspiElement() override {
        if (accessible) g_object_unref(accessible);
    }

    AtspiAccessible* accessible = nullptr;
    std::int32_t pid = 0;
    std::string busName;
    std::string path;
};

const AtspiElement* asAtspi(const AccessibilityElement& element) {
    return dynamic_cast<const AtspiElement*>(element.get());
}

bool isOwnProcess(std::int32_t pid) {
    return pid == static_cast<std::int32_t>(::getpid());
}

// Calls `visit` with every application registered on the accessibility bus and its process
// id; an application whose process id cannot be read is skipped.
void forEachApplication(
    const std::function<void(GRef<AtspiAccessible>&&, std::int32_t pid)>& visit) {
    GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return;
    GErrorSlot error;
    const gint count = atspi_accessible_get_child_count(desktop.get(), error.out());
    for (gint i = 0; i < count; ++i) {
        GRef<AtspiAccessible> app(
            atspi_accessible_get_child_at_index(desktop.get(), i, error.out()));
        if (!app) continue;
        const auto pid =
            static_cast<std::int32_t>(atspi_accessible_get_process_id(app.get(), error.out()));
        if (!error) visit(std::move(app), pid);
    }
}

// The registered applications with this process id.
std::vector<GRef<AtspiAccessible>> applicationsOf(std::int32_t pid) {
    std::vector<GRef<AtspiAccessible>> found;
    forEachApplication([&](GRef<AtspiAccessible>&& app, std::int32_t appPid) {
        if (appPid == pid) found.push_back(std::move(app));
    });
    return found;
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state) {
    GRef<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return states && atspi_state_set_contains(states.get(), state);
}

struct Search {
    AccessibilityStatus status = AccessibilityStatus::success;
    GRef<AtspiAccessible> found;
};

// The toolkit's own search (GTK offers it): one request, answered inside the application.
Search searchWithCollection(AtspiCollection* collection) {
    Search search;
    GRef<AtspiStateSet> states(atspi_state_set_new(nullptr));
    atspi_state_set_add(states.get(), ATSPI_STATE_FOCUSED);
    GRef<AtspiMatchRule> rule(atspi_match_rule_new(
        states.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
        ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
    GErrorSlot error;
    GArray* matches = atspi_collection_get_matches(
        collection, rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, error.out());
    search.status = statusOf(error.error);
    if (matches) {
        for (guint i = 0; i < matches->len; ++i) {
            auto* match = g_array_index(matches, AtspiAccessible*, i);
            if (!search.found) {
                search.found.reset(match);
            } else {
                g_object_unref(match);
            }
        }
        g_array_free(matches, TRUE);
    }
    return search;
}

// A walk over the children that are showing (Qt offers no search): hidden subtrees, often
// the larger part of a tree, are skipped whole.
Search searchByWalking(AtspiAccessible* application) {
    Search search;
    std::vector<GRef<AtspiAccessible>> stack;
    const auto pushChildren = [&](AtspiAccessible* parent) {
        GErrorSlot error;
        const gint count = atspi_accessible_get_child_count(parent, error.out());
        if (error) {
            search.status = statusOf(error.error);
            return false;
        }
        for (gint i = count - 1; i >= 0; --i) {
            GRef<AtspiAccessible> child(
                atspi_accessible_get_child_at_index(parent, i, error.out()));
            if (error) {
                search.status = statusOf(error.error);
                return false;
            }
            if (child) stack.push_back(std::move(child));
        }
        return true;
    };
    if (!pushChildren(application)) return search;
    int visited = 0;
    while (!stack.empty() && ++visited <= walkBudget) {
        GRef<AtspiAccessible> node = std::move(stack.back());
        stack.pop_back();
        GRef<AtspiStateSet> states(atspi_accessible_get_state_set(node.get()));
        if (!states || !atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING)) continue;
        if (atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) {
            search.found = std::move(node);
            return search;
        }
        if (!pushChildren(node.get())) return search;
    }
    return search;
}

// The focused element inside an application: the toolkit's own search where it offers one.
Search searchFocused(AtspiAccessible* application) {
    GRef<AtspiCollection> collection(atspi_accessible_get_collection_iface(application));
    if (!collection) {
        // The walk reads states and children here: they must be about now, not about what an
        // earlier read saw.
        atspi_accessible_clear_cache(application);
    }
    return collection ? searchWithCollection(collection.get()) : searchByWalking(application);
}

// Whether one of the application's windows is the active one. Read fresh, not from the cache.
bool hasActiveWindow(AtspiAccessible* application) {
    atspi_accessible_clear_cache(application);
    GErrorSlot error;
    const gint count = atspi_accessible_get_child_count(application, error.out());
    for (gint i = 0; i < count && !error; ++i) {
        GRef<AtspiAccessible> window(
            atspi_accessible_get_child_at_index(application, i, error.out()));
        if (window && hasState(window.get(), ATSPI_STATE_ACTIVE)) return true;
    }
    return false;
}

// How a toolkit's bridge counts the length passed with inserted text, and the offsets of
// its text: the interface says characters, GTK takes bytes for the length, Qt counts UTF-16
// units for both.
struct TextUnits {
    gint insertLength = 0;
    gint offsetLength = 0;
};

TextUnits unitsFor(const std::string& toolkit, const std::string& text) {
    const gint characters = static_cast<gint>(g_utf8_strlen(text.c_str(), -1));
    gint utf16 = 0;
    for (const gchar* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
        utf16 += g_utf8_get_char(p) >= 0x10000 ? 2 : 1;
    }
    std::string lower = toolkit;
    for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    if (lower == "gtk") return {static_cast<gint>(text.size()), characters};
    if (lower == "qt") return {utf16, utf16};
    return {characters, characters};
}

// The toolkit's name is a property of the application's root object only.
std::string toolkitOf(AtspiAccessible* accessible) {
    GErrorSlot error;
    GRef<AtspiAccessible> root(atspi_accessible_get_application(accessible, error.out()));
    if (!root) return {};
    OwnedText name(atspi_accessible_get_toolkit_name(root.get(), error.out()));
    return name ? std::string(name.get()) : std::string();
}

std::optional<std::string> wholeText(AtspiText* text) {
    GErrorSlot error;
    const gint count = atspi_text_get_character_count(text, error.out());
    if (error) return std::nullopt;
    OwnedText content(atspi_text_get_text(text, 0, count, error.out()));
    if (error || !content) return std::nullopt;
    return std::string(content.get());
}

std::optional<bool> readIsEnabled(bool startIfNeeded) {
    GErrorSlot error;
    GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) return std::nullopt;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
        startIfNeeded ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeoutMs,
        nullptr, error.out());
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<bool> enabled;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
        enabled = g_variant_get_boolean(value) != FALSE;
    }
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
    return enabled;
}

// The accessibility bus's address, looked for where libatspi looks, in its order.
std::optional<std::string> accessibilityBusAddress() {
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address) {
        return address;
    }
    if (std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        X11Display display;
        if (display) {
            if (auto address = display.textProperty(display.root(), "AT_SPI_BUS")) {
                return address;
            }
        }
    }
    GErrorSlot error;
    GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) return std::nullopt;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, error.out());
    if (!reply) return std::nullopt;
    const gchar* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    std::optional<std::string> found;
    if (address && *address) found = address;
    g_variant_unref(reply);
    return found;
}

// libatspi ends the process when it cannot reach the bus at its first use, and cannot try
// again later: it is set up only once the bus is known to answer.
bool accessibilityBusAnswers() {
    const auto address = accessibilityBusAddress();
    if (!address) return false;
    GErrorSlot error;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out());
    if (!connection) return false;
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return true;
}

void requestEnabled() {
    GErrorSlot error;
    GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) return;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, error.out());
    if (reply) g_variant_unref(reply);
}

}  // namespace

std::optional<std::int32_t> frontmostOf(const std::vector<AccessibleApplicationState>& apps) {
    std::optional<std::int32_t> active;
    for (const auto& app : apps) {
        if (!app.hasActiveWindow) continue;
        if (app.hasFocusedElement) return app.pid;
        if (!active) active = app.pid;
    }
    return active;
}

AtspiAccessibility::AtspiAccessibility() = default;

// libatspi keeps its connection for the life of the process; nothing to undo per adapter.
AtspiAccessibility::~AtspiAccessibility() = default;

bool AtspiAccessibility::ensureConnected() {
    if (connected_) return true;
    // libatspi's own state is per process, and so is this: after a failed set-up every
    // further call into it would end the process.
    static bool libraryUnusable = false;
    if (libraryUnusable || !accessibilityBusAnswers()) return false;
    const int result = atspi_init();
    if (result != 0 && result != 1) {  // 1: already set up elsewhere in the process
        libraryUnusable = true;
        return false;
    }
    atspi_set_timeout(callTimeoutMs, noStartupGrace);
    connected_ = true;
    return true;
}

bool AtspiAccessibility::isProcessTrusted() {
    // Asked without starting anything: a desktop with accessibility off stays as it is.
    if (readIsEnabled(false) != true || !ensureConnected()) return false;
    GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return false;
    GErrorSlot error;
    atspi_accessible_get_child_count(desktop.get(), error.out());
    return !error;
}

bool AtspiAccessibility::isProcessTrustedWithPrompt() {
    if (isProcessTrusted()) return true;
    // Switching accessibility on is the desktop's own setting; toolkits that start from now
    // on take part, running ones may need a restart.
    requestEnabled();
    return isProcessTrusted();
}

AccessibilityElement AtspiAccessibility::applicationElement(std::int32_t pid) {
    return std::make_shared<AtspiElement>(pid);
}

AccessibilityRead AtspiAccessibility::focusedElement(const AccessibilityElement& application) {
    const AtspiElement* app = asAtspi(application);
    if (!app || app->accessible || app->pid <= 0) return {AccessibilityStatus::invalidElement, {}};
    // Our own interface answers on this very thread: asking it would wait for ourselves.
    if (isOwnProcess(app->pid)) return {AccessibilityStatus::cannotComplete, {}};
    if (!ensureConnected()) return {AccessibilityStatus::failure, {}};
    auto applications = applicationsOf(app->pid);
    if (applications.empty()) return {AccessibilityStatus::invalidElement, {}};
    AccessibilityStatus status = AccessibilityStatus::success;
    for (auto& root : applications) {
        Search search = searchFocused(root.get());
        if (search.found) {
            return {AccessibilityStatus::success,
                    AccessibilityElement(std::make_shared<AtspiElement>(search.found.release()))};
        }
        if (search.status != AccessibilityStatus::success) status = search.status;
    }
    return {status, std::monostate{}};
}

AccessibilityRead AtspiAccessibility::subrole(const AccessibilityElement& element) {
    const AtspiElement* e = asAtspi(element);
    if (!e || !e->accessible) return {AccessibilityStatus::invalidElement, {}};
    GErrorSlot error;
    const AtspiRole role = atspi_accessible_get_role(e->accessible, error.out());
    if (error) return {statusOf(error.error), {}};
    if (role == ATSPI_ROLE_PASSWORD_TEXT) {
        return {AccessibilityStatus::success, std::string(secureTextFieldSubrole)};
    }
    OwnedText name(atspi_role_get_name(role));
    return {AccessibilityStatus::success, std::string(name ? name.get() : "")};
}

AccessibilityStatus AtspiAccessibility::setFocused(const AccessibilityElement&, bool) {
    // An application has no focus of its own here: the window manager's activation, which
    // comes just before, is what gives it the keyboard.
    return AccessibilityStatus::attributeUnsupported;
}

AccessibilityStatus AtspiAccessibility::isSelectedTextSettable(const AccessibilityElement& element,
                                                               bool& settable) {
    const AtspiElement* e = asAtspi(element);
    if (!e || !e->accessible) return AccessibilityStatus::invalidElement;
    GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(e->accessible));
    GRef<AtspiText> text(atspi_accessible_get_text_iface(e->accessible));
    // A read-only entry keeps the interface but drops the state.
    settable = editable && text && hasState(e->accessible, ATSPI_STATE_EDITABLE);
    return AccessibilityStatus::success;
}

AccessibilityStatus AtspiAccessibility::setSelectedText(const AccessibilityElement& element,
                                                        const std::string& value) {
    const AtspiElement* e = asAtspi(element);
    if (!e || !e->accessible) return AccessibilityStatus::invalidElement;
    if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr) ||
        value.find('\0') != std::string::npos) {
        return AccessibilityStatus::failure;
    }
    GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(e->accessible));
    GRef<AtspiText> text(atspi_accessible_get_text_iface(e->accessible));
    if (!editable || !text) return AccessibilityStatus::attributeUnsupported;

    GErrorSlot error;
    gint position = -1;
    // The selection removed to make room: a replacement that then fails puts it back, so that
    // failing leaves the field as it was (and a paste that follows replaces the selection).
    struct Removed {
        std::string text;
        gint start = 0;
        gint end = 0;
    };
    std::optional<Removed> removed;
    const gint selections = atspi_text_get_n_selections(text.get(), error.out());
    if (error) return statusOf(error.error);
    if (selections > 0) {
        std::unique_ptr<AtspiRange, decltype(&g_free)> range(
            atspi_text_get_selection(text.get(), 0, error.out()), &g_free);
        if (error) return statusOf(error.error);
        if (range && range->start_offset != range->end_offset) {
            const gint start = std::min(range->start_offset, range->end_offset);
            const gint end = std::max(range->start_offset, range->end_offset);
            OwnedText selected(atspi_text_get_text(text.get(), start, end, error.out()));
            if (error) return statusOf(error.error);
            if (!selected) return AccessibilityStatus::failure;
            atspi_editable_text_delete_text(editable.get(), start, end, error.out());
            if (error) return statusOf(error.error);
            removed = Removed{selected.get(), start, end};
            position = start;
        }
    }
    if (position < 0) {
        position = atspi_text_get_caret_offset(text.get(), error.out());
        if (error) return statusOf(error.error);
        if (position < 0) position = 0;
    }
    if (value.empty()) return AccessibilityStatus::success;

    const std::string toolkit = toolkitOf(e->accessible);
    const auto putBack = [&](AccessibilityStatus status) {
        if (!removed) return status;
        GErrorSlot ignored;
        atspi_editable_text_insert_text(editable.get(), removed->start, removed->text.c_str(),
                                        unitsFor(toolkit, removed->text).insertLength,
                                        ignored.out());
        atspi_text_add_selection(text.get(), removed->start, removed->end, ignored.out());
        return status;
    };
    const auto before = wholeText(text.get());
    if (!before) return putBack(AccessibilityStatus::failure);
    const TextUnits units = unitsFor(toolkit, value);
    atspi_editable_text_insert_text(editable.get(), position, value.c_str(), units.insertLength,
                                    error.out());
    // The answer of the call is not trusted either way: some bridges report failure after
    // inserting. What counts is whether the field's text changed.
    const auto after = wholeText(text.get());
    if (!after || *after == *before) {
        return putBack(error ? statusOf(error.error) : AccessibilityStatus::failure);
    }
    atspi_text_set_caret_offset(text.get(), position + units.offsetLength, error.out());
    return AccessibilityStatus::success;
}

std::optional<std::int32_t> AtspiAccessibility::activeApplication() {
    if (!ensureConnected()) return std::nullopt;
    std::vector<AccessibleApplicationState> apps;
    // Our own interface answers on this very thread, so our own toolkit is asked instead.
    if (qGuiApp && QGuiApplication::applicationState() == Qt::ApplicationActive) {
        apps.push_back({static_cast<std::int32_t>(::getpid()), true,
                        QGuiApplication::focusObject() != nullptr});
    }
    forEachApplication([&](GRef<AtspiAccessible>&& app, std::int32_t pid) {
        if (pid <= 0 || isOwnProcess(pid) || !hasActiveWindow(app.get())) return;
        apps.push_back({pid, true, searchFocused(app.get()).found != nullptr});
    });
    return frontmostOf(apps);
}

bool AtspiAccessibility::isEqual(const AccessibilityElement& a, const AccessibilityElement& b) {
    const AtspiElement* x = asAtspi(a);
    const AtspiElement* y = asAtspi(b);
    if (!x || !y) return false;
    if (!x->accessible || !y->accessible) {
        return !x->accessible && !y->accessible && x->pid == y->pid;
    }
    return !x->busName.empty() && x->busName == y->busName && x->path == y->path;
}

}  // namespace plim::linux_desktop
