#include <chrono>
#include <cstdlib>
#include <optional>

#include "contracts/PasteboardContract.hpp"
#include "platform/linux/common/QtMainLoop.hpp"
#include "platform/linux/insertion/QtPasteboard.hpp"
#include "support/DesktopHarness.hpp"
#include "support/QtTestSupport.hpp"
#include "support/Skip.hpp"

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

namespace plim::linux_desktop {
namespace {

using namespace std::chrono_literals;

// A paste keystroke for a native Wayland window waits until the compositor has asked for the
// clipboard we wrote: the first request from another program after a write opens the wait
// (once Qt has answered it), nobody asking holds it until the limit, and with no write
// waiting it opens on the loop's next turn, never inside the call.
TEST(QtPasteboardTakeover, AWriteWaitsForAnotherProgramsRequestOrTheLimit) {
    PLIM_SKIP_UNLESS(std::getenv("DISPLAY"), "needs a desktop session: scripts/desktop-session");
    test::ensureApplication(false);
    QtPasteboard board;
    board.setString("taken by the compositor");
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::duration> ranAfter;
    board.afterClipboardTaken(10s, [&] { ranAfter = std::chrono::steady_clock::now() - start; });
    test::runFor(300ms);
    EXPECT_FALSE(ranAfter) << "nobody has asked for the clipboard yet";
    test::ChildProcess reader({"xclip", "-o", "-selection", "clipboard"}, false);
    ASSERT_TRUE(test::waitUntil([&] { return ranAfter.has_value(); }, 5s));
    EXPECT_EQ(reader.readAll(), "taken by the compositor") << "the request was answered";

    bool ran = false;
    board.afterClipboardTaken(10s, [&] { ran = true; });
    EXPECT_FALSE(ran) << "run inside the call";
    EXPECT_TRUE(test::waitUntil([&] { return ran; }, 1s)) << "nothing written waits";

    board.setString("nobody asks");
    const auto written = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::duration> limitAfter;
    board.afterClipboardTaken(200ms,
                              [&] { limitAfter = std::chrono::steady_clock::now() - written; });
    ASSERT_TRUE(test::waitUntil([&] { return limitAfter.has_value(); }, 5s));
    EXPECT_GE(*limitAfter, 200ms);
}

}  // namespace
}  // namespace plim::linux_desktop
