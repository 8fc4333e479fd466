#include <thread>

#include "contracts/MainLoopContract.hpp"
#include "platform/linux/common/QtMainLoop.hpp"
#include "support/QtTestSupport.hpp"

namespace plim::contracts {
namespace {

// Qt's event loop on the real clock, without a display.
struct QtMainLoopTraits {
    QtMainLoopTraits() { test::ensureApplication(true); }
    MainLoop& loop() { return qtLoop; }
    void runFor(Clock::duration duration) {
        test::runFor(std::chrono::ceil<std::chrono::milliseconds>(duration));
    }
    // The main thread is busy: the loop's clock runs on, the loop does not turn.
    void stall(Clock::duration duration) { std::this_thread::sleep_for(duration); }
    linux_desktop::QtMainLoop qtLoop;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, MainLoopContract, ::testing::Types<QtMainLoopTraits>);

}  // namespace
}  // namespace plim::contracts
