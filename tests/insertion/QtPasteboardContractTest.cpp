#include <cstdlib>
#include <optional>

#include "contracts/PasteboardContract.hpp"
#include "platform/linux/common/QtMainLoop.hpp"
#include "platform/linux/insertion/QtPasteboard.hpp"
#include "support/QtTestSupport.hpp"

namespace plim::contracts {
namespace {

// The CLIPBOARD selection of the session's X display.
struct X11PasteboardTraits {
    static std::string missing() {
        return std::getenv("DISPLAY") ? "" : "needs a desktop session: scripts/desktop-session";
    }
    X11PasteboardTraits() {
        if (!missing().empty()) return;
        test::ensureApplication(false);
        board.emplace();
        board->clearContents();
    }
    Pasteboard& pasteboard() { return *board; }
    MainLoop& loop() { return mainLoop; }
    void settle(const std::function<bool()>& done) {
        test::waitUntil(done, std::chrono::seconds(5));
    }
    linux_desktop::QtMainLoop mainLoop;
    std::optional<linux_desktop::QtPasteboard> board;
};
INSTANTIATE_TYPED_TEST_SUITE_P(X11, PasteboardContract, ::testing::Types<X11PasteboardTraits>);

}  // namespace
}  // namespace plim::contracts
