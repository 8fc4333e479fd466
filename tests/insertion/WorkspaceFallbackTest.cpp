// Which application counts as frontmost when the window manager cannot tell (Wayland, no
// window manager): the rules, without a desktop.

#include <gtest/gtest.h>

#include "platform/linux/insertion/AtspiAccessibility.hpp"
#include "platform/linux/insertion/X11Workspace.hpp"

namespace plim::linux_desktop {
namespace {

TEST(WorkspaceFallback, OnlyAnUnansweredOrWaylandNoneReportAsksTheAccessibilityTree) {
    struct Case {
        ActiveWindowReport report;
        bool wayland;
        bool final;
    };
    const Case cases[] = {
        {ActiveWindowReport::window, false, true},
        {ActiveWindowReport::window, true, true},
        // On X11 "no active window" is the answer: nothing is in front.
        {ActiveWindowReport::none, false, true},
        // Under Wayland it may be a native window that X never sees.
        {ActiveWindowReport::none, true, false},
        {ActiveWindowReport::unavailable, false, false},
        {ActiveWindowReport::unavailable, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(activeWindowReportIsFinal(c.report, c.wayland), c.final)
            << "report " << static_cast<int>(c.report) << ", wayland " << c.wayland;
    }
}

TEST(WorkspaceFallback, TheActiveApplicationHoldingTheFocusIsFrontmost) {
    struct Case {
        const char* what;
        std::vector<AccessibleApplicationState> apps;
        std::optional<std::int32_t> frontmost;
    };
    const Case cases[] = {
        {"no applications", {}, std::nullopt},
        {"none active, even one with a focused element",
         {{10, false, true}, {11, false, false}},
         std::nullopt},
        {"the one active", {{10, false, true}, {11, true, false}}, 11},
        {"two claim it: the one with the focus",
         {{10, true, false}, {11, true, true}, {12, true, false}},
         11},
        {"two claim it, neither with the focus: the first",
         {{10, true, false}, {11, true, false}},
         10},
    };
    for (const auto& c : cases) EXPECT_EQ(frontmostOf(c.apps), c.frontmost) << c.what;
}

}  // namespace
}  // namespace plim::linux_desktop
