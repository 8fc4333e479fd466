#include "platform/linux/insertion/AtspiTree.hpp"

#include <fstream>
#include <string>
#include <string_view>

namespace plim::linux_desktop {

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

std::vector<GRef<AtspiAccessible>> applicationsOf(std::int32_t pid) {
    std::vector<GRef<AtspiAccessible>> found;
    forEachApplication([&](GRef<AtspiAccessible>&& app, std::int32_t appPid) {
        if (appPid == pid) found.push_back(std::move(app));
    });
    return found;
}

namespace {

// A walk over a huge tree gives up rather than keep the main thread.
constexpr int walkBudget = 5000;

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
    search.status = statusOf(error.get());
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

// A walk over the children that are shown (Qt and GTK 4 offer no search): hidden subtrees,
// often the larger part of a tree, are skipped whole.
Search searchByWalking(AtspiAccessible* application) {
    Search search;
    std::vector<GRef<AtspiAccessible>> stack;
    const auto pushChildren = [&](AtspiAccessible* parent) {
        GErrorSlot error;
        const gint count = atspi_accessible_get_child_count(parent, error.out());
        if (error) {
            search.status = statusOf(error.get());
            return false;
        }
        for (gint i = count - 1; i >= 0; --i) {
            GRef<AtspiAccessible> child(
                atspi_accessible_get_child_at_index(parent, i, error.out()));
            if (error) {
                search.status = statusOf(error.get());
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
        // GTK 4 (4.8) says SHOWING of its windows only and VISIBLE of the widgets in them;
        // what is neither is hidden in every toolkit.
        if (!states || !(atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING) ||
                         atspi_state_set_contains(states.get(), ATSPI_STATE_VISIBLE))) {
            continue;
        }
        if (atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) {
            search.found = std::move(node);
            return search;
        }
        if (!pushChildren(node.get())) return search;
    }
    return search;
}

}  // namespace

Search searchFocused(AtspiAccessible* application) {
    GRef<AtspiCollection> collection(atspi_accessible_get_collection_iface(application));
    if (!collection) {
        // The walk reads states and children here: they must be about now, not about what an
        // earlier read saw.
        atspi_accessible_clear_cache(application);
    }
    return collection ? searchWithCollection(collection.get()) : searchByWalking(application);
}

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

}  // namespace plim::linux_desktop

namespace plim::linux_desktop {

bool processHasAccessibilityToolkit(std::int32_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    if (!maps) return true;
    static constexpr std::string_view libraries[] = {
        "/libatk-1.0.so", "/libatk-bridge-2.0.so", "/libgtk-3.so", "/libgtk-4.so",
        "/libQt5Gui.so",  "/libQt6Gui.so",         "/libxul.so",
    };
    std::string line;
    while (std::getline(maps, line)) {
        for (const auto library : libraries) {
            if (line.find(library) != std::string::npos) return true;
        }
    }
    return false;
}

}  // namespace plim::linux_desktop
