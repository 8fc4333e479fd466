#include "contracts/MainLoopContract.hpp"
#include "sim/SimMainLoop.hpp"

namespace plim::contracts {
namespace {

struct SimMainLoopTraits {
    MainLoop& loop() { return simLoop; }
    void runFor(Clock::duration duration) { simLoop.advance(duration); }
    void stall(Clock::duration duration) { simLoop.stall(duration); }
    sim::SimMainLoop simLoop;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Sim, MainLoopContract, ::testing::Types<SimMainLoopTraits>);

}  // namespace
}  // namespace plim::contracts
