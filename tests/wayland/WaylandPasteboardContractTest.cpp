/*
 * Runs the shared pasteboard contract tests against the Wayland session clipboard. The traits
 * build a WaylandPasteboard on the current desktop session, hand it and a Qt main loop to the
 * contract, and let the tests wait up to five seconds for clipboard changes.
 */
#include <cstdlib>
#include <optional>
#include <string>

#include "contracts/PasteboardContract.hpp"
#include "platform/linux/common/DesktopSession.hpp"
#include "platform/linux/common/QtMainLoop.hpp"
#include "platform/linux/insertion/WaylandPasteboard.hpp"
#include "support/QtTestSupport.hpp"

namespace plim::contracts {
namespace {

// The clipboard of the Wayland session, through the compositor's clipboard-manager protocol.
struct WaylandPasteboardTraits {
    // Returns empty when WAYLAND_DISPLAY is set and non-empty, otherwise the reason the session is
    // unavailable.
    static std::string missing() {
        const char* display = std::getenv("WAYLAND_DISPLAY");
        return display && *display ? "" : "needs the Wayland session: scripts/wayland-session";
    }
    WaylandPasteboardTraits() {
        // With no session, board stays empty, so pasteboard() must not be called.
        if (!missing().empty()) return;
        test::ensureApplication(false);
        board.emplace(linux_desktop::DesktopSession::current());
        EXPECT_TRUE(board->available()) << "the compositor offers the clipboard-manager protocol";
        // Clearing keeps earlier clipboard content out of each test.
        board->clearContents();
    }
    Pasteboard& pasteboard() { return *board; }
    MainLoop& loop() { return mainLoop; }
    void settle(const std::function<bool()>& done) {
        // Polls done until it holds or five seconds pass, since clipboard changes may land after
        // the call that made them.
        test::waitUntil(done, std::chrono::seconds(5));
    }
    linux_desktop::QtMainLoop mainLoop;
    std::optional<linux_desktop::WaylandPasteboard> board;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Wayland, PasteboardContract,
                               ::testing::Types<WaylandPasteboardTraits>);

}  // namespace
}  // namespace plim::contracts
