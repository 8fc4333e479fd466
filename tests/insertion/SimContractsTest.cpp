#include "contracts/PasteboardContract.hpp"
#include "sim/SimInsertion.hpp"

namespace plim::contracts {
namespace {

struct SimPasteboardTraits {
    Pasteboard& pasteboard() { return board; }
    sim::CallLog log;
    sim::SimPasteboard board{log};
};
INSTANTIATE_TYPED_TEST_SUITE_P(Sim, PasteboardContract, ::testing::Types<SimPasteboardTraits>);

}  // namespace
}  // namespace plim::contracts
