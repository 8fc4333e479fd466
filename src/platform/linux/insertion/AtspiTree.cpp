#include "platform/linux/insertion/AtspiTree.hpp"

#include <filesystem>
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

bool showsTerminalWithin(AtspiAccessible* container) {
    // Konsole's view is three levels down (a layered pane, a split pane); a container's other
    // children (tab bars, scroll bars) are few.
    constexpr int depth = 3, budget = 32;
    std::vector<std::pair<GRef<AtspiAccessible>, int>> stack;
    const auto pushChildren = [&stack](AtspiAccessible* parent, int level) {
        const gint count = atspi_accessible_get_child_count(parent, nullptr);
        for (gint i = 0; i < count; ++i) {
            GRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(parent, i, nullptr));
            if (child) stack.emplace_back(std::move(child), level);
        }
    };
    pushChildren(container, 1);
    for (int visited = 0; !stack.empty() && visited < budget; ++visited) {
        auto [node, level] = std::move(stack.back());
        stack.pop_back();
        if (!hasState(node.get(), ATSPI_STATE_SHOWING)) continue;
        if (atspi_accessible_get_role(node.get(), nullptr) == ATSPI_ROLE_TERMINAL) return true;
        if (level < depth) pushChildren(node.get(), level + 1);
    }
    return false;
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

bool isChromiumWithoutPages(AtspiAccessible* application) {
    GErrorSlot error;
    OwnedText toolkit(atspi_accessible_get_toolkit_name(application, error.out()));
    if (error || !toolkit || std::string_view(toolkit.get()) != "Chromium") return false;
    // A window without its pages is a handful of frames; a page sits a few levels down, found
    // breadth first long before the budget runs out.
    std::vector<GRef<AtspiAccessible>> level;
    level.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(application)));
    int visited = 0;
    while (!level.empty() && visited < walkBudget) {
        std::vector<GRef<AtspiAccessible>> next;
        for (auto& node : level) {
            if (++visited > walkBudget) break;
            if (atspi_accessible_get_role(node.get(), nullptr) == ATSPI_ROLE_DOCUMENT_WEB) {
                return false;
            }
            const gint count = atspi_accessible_get_child_count(node.get(), nullptr);
            for (gint i = 0; i < count; ++i) {
                if (auto* child = atspi_accessible_get_child_at_index(node.get(), i, nullptr)) {
                    next.emplace_back(child);
                }
            }
        }
        level = std::move(next);
    }
    return visited < walkBudget;
}

}  // namespace plim::linux_desktop

namespace plim::linux_desktop {

bool isChromiumProcess(std::int32_t pid) {
    std::error_code error;
    const auto executable =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error) return false;
    return std::filesystem::exists(executable.parent_path() / "chrome_100_percent.pak", error);
}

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
