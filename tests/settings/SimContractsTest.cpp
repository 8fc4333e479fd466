/*
 * Runs the shared secret-store and user-defaults contract suites against the simulated
 * implementations. Each traits struct owns the state its instances are built on: a main loop for
 * the secret store, a defaults domain for user defaults.
 */
#include "contracts/SecretStoreContract.hpp"
#include "contracts/UserDefaultsContract.hpp"
#include "sim/SimMainLoop.hpp"
#include "sim/SimSecretStore.hpp"
#include "sim/SimUserDefaults.hpp"

namespace plim::contracts {
namespace {

struct SimSecretStoreTraits {
    std::unique_ptr<SecretStore> make() { return std::make_unique<sim::SimSecretStore>(loop); }
    // The simulated store is built on this same loop, so the contract's turn goes through it.
    test::Turn turn() { return test::settled(loop); }
    sim::SimMainLoop loop;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Sim, SecretStoreContract, ::testing::Types<SimSecretStoreTraits>);

struct SimUserDefaultsTraits {
    std::unique_ptr<UserDefaults> open() { return std::make_unique<sim::SimUserDefaults>(domain); }
    // Writes straight into the domain to plant a double under a text key and a string under a flag
    // key, so the contract can check how typed reads treat mismatched values.
    void storeWrongTypes() {
        domain.values["text"] = 3.5;
        domain.values["flag"] = std::string("yes");
    }
    sim::SimDefaultsDomain domain;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Sim, UserDefaultsContract, ::testing::Types<SimUserDefaultsTraits>);

}  // namespace
}  // namespace plim::contracts
