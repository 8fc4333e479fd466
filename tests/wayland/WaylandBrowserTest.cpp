// Chromium on sway with the session's IBus: its page's textarea gets a dictation through the
// input method, its password input nothing (run inside scripts/wayland-session).

#include <gtest/gtest.h>

#include "support/BrowserPage.hpp"
#include "support/Skip.hpp"

namespace plim {
namespace {

using namespace test;

class BrowserPageOnSway : public BrowserPage {
protected:
    void SetUp() override {
        PLIM_SKIP_UNLESS(std::getenv("WAYLAND_DISPLAY") && std::getenv("SWAYSOCK"),
                         "run inside scripts/wayland-session");
        BrowserPage::SetUp();
    }
};

TEST_P(BrowserPageOnSway, TheTextareaGetsTheTextOnceAndThePasswordInputNothing) {
    // The session is sway's, so the keystrokes and the clipboard are the compositor's; the
    // browser's IBus context, through its toolkit, is the only way into its page.
    ASSERT_TRUE(linux_desktop::DesktopSession::current().wayland);
    dictateIntoTheTextareaThenThePasswordInput();
}

INSTANTIATE_TEST_SUITE_P(Browsers, BrowserPageOnSway,
                         ::testing::Values(Browser{"chromium", false, false, false, true, true}),
                         [](const auto&) {
                             return std::string("chromiumOnXWaylandWithInputMethod");
                         });

// Started without any switch, Chromium opens a native Wayland window, which sway gives no IBus
// context and which the compositor's window list names without its process: the honest copy.
INSTANTIATE_TEST_SUITE_P(NativeWindow, BrowserPageOnSway,
                         ::testing::Values(Browser{"chromium", false, false, false, true, false,
                                                   true}),
                         [](const auto&) { return std::string("chromiumNativeWayland"); });

}  // namespace
}  // namespace plim
