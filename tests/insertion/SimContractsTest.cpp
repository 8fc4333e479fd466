/*
 * Runs the shared pasteboard contract tests against the simulated pasteboard, whose settling runs
 * the simulated main loop until idle rather than polling a condition.
 */
#include "contracts/PasteboardContract.hpp"
#include "sim/SimInsertion.hpp"
#include "sim/SimMainLoop.hpp"

namespace plim::contracts {
namespace {

struct SimPasteboardTraits {
    Pasteboard& pasteboard() { return board; }
    MainLoop& loop() { return mainLoop; }
    void settle(const std::function<bool()>&) { mainLoop.runUntilIdle(); }
    sim::CallLog log;
    sim::SimMainLoop mainLoop;
    // Declared after log and mainLoop because members initialise in declaration order, and the
    // board is built with both of them.
    sim::SimPasteboard board{log, mainLoop};
};
INSTANTIATE_TYPED_TEST_SUITE_P(Sim, PasteboardContract, ::testing::Types<SimPasteboardTraits>);

}  // namespace
}  // namespace plim::contracts
