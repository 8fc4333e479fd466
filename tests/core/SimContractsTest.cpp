/*
 * Runs the shared main-loop and recording-store contract suites against the simulated
 * implementations. Each traits struct adapts one sim type to the calls its suite makes, so every
 * test in a suite gets its own fresh instance.
 */
#include "contracts/MainLoopContract.hpp"
#include "contracts/RecordingStoreContract.hpp"
#include "sim/SimMainLoop.hpp"
#include "sim/SimRecordingStore.hpp"

namespace plim::contracts {
namespace {

// Time moves only through these calls: runFor advances the simulated clock instead of waiting, and
// stall forwards to the loop's own stall.
struct SimMainLoopTraits {
    MainLoop& loop() { return simLoop; }
    void runFor(Clock::duration duration) { simLoop.advance(duration); }
    void stall(Clock::duration duration) { simLoop.stall(duration); }
    sim::SimMainLoop simLoop;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Sim, MainLoopContract, ::testing::Types<SimMainLoopTraits>);

struct SimRecordingStoreTraits {
    // A new store per call, pointed at the folder the contract hands over, so no state carries
    // from one contract test to the next.
    static std::unique_ptr<RecordingStore> make(const std::filesystem::path& folder) {
        auto store = std::make_unique<sim::SimRecordingStore>();
        store->folder = folder;
        return store;
    }
};
INSTANTIATE_TYPED_TEST_SUITE_P(Sim, RecordingStoreContract,
                               ::testing::Types<SimRecordingStoreTraits>);

}  // namespace
}  // namespace plim::contracts
