// A keyring that is locked and cannot be unlocked (no prompter can be started on this bus,
// as when the user dismisses the prompt): calls fail with the keychain error, at once.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "platform/linux/settings/LibsecretStore.hpp"
#include "settings/Keychain.hpp"
#include "support/GlibTurn.hpp"
#include "support/PrivateBus.hpp"
#include "support/QtTestSupport.hpp"

namespace plim::linux_desktop {
namespace {

using test::glibTurn;
using test::WaitedSecrets;

using namespace std::chrono_literals;

// Locks every collection of the Secret Service; returns how many were locked.
int lockEverything() {
    GError* error = nullptr;
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    if (service == nullptr) {
        g_clear_error(&error);
        return 0;
    }
    GList* collections = secret_service_get_collections(service);
    const int locked = secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
    g_clear_error(&error);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);
    return locked;
}

TEST(LockedKeyring, EveryOperationFailsAtOnceWithTheLockedStatus) {
    test::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    ASSERT_TRUE(bus.startKeyring("plim-locked-test"));
    test::ensureApplication(true);

    LibsecretStore store;
    WaitedSecrets keychain(store, glibTurn());
    // The keyring takes a moment to appear on the bus.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    Status<PlimError> saved = keychain.save("kept", "stored");
    while (!saved.ok() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        saved = keychain.save("kept", "stored");
    }
    ASSERT_TRUE(saved.ok()) << saved.error().errorDescription();
    ASSERT_GE(lockEverything(), 1);

    const PlimError locked = PlimError::keychain(
        -25308,
        "The keyring that holds the transcription token is locked. Unlock it with its password "
        "when the desktop asks, then try again.");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(keychain.keychainIsLocked("stored"));
    EXPECT_FALSE(keychain.keychainIsLocked("fresh")) << "no item, nothing to unlock";
    // What the first start asks: a locked token is there, and asking shows no prompt.
    EXPECT_EQ(keychain.keychainContains("stored"), true);
    EXPECT_EQ(keychain.keychainContains("fresh"), false);

    // The unlock prompt cannot be shown here: the answer comes without blocking the caller,
    // through the main context, as a dismissed prompt's would.
    std::optional<Status<PlimError>> unlocked;
    Keychain::unlock(store, "stored", [&](Status<PlimError> answer) { unlocked = answer; });
    EXPECT_FALSE(unlocked) << "answered inside the call";
    while (!unlocked && std::chrono::steady_clock::now() < started + 10s)
        g_main_context_iteration(nullptr, FALSE);
    ASSERT_TRUE(unlocked);
    ASSERT_FALSE(unlocked->ok());
    EXPECT_EQ(unlocked->error(), locked);

    auto read = keychain.read("stored");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), locked);
    EXPECT_EQ(read.error().errorDescription(),
              "The keyring that holds the transcription token is locked. Unlock it with its "
              "password when the desktop asks, then try again.");
    auto overwritten = keychain.save("changed", "stored");
    ASSERT_FALSE(overwritten.ok());
    EXPECT_EQ(overwritten.error(), locked);
    auto deleted = keychain.removeToken("stored");
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error(), locked);
    // No item yet: the add into the locked default collection fails the same way.
    auto added = keychain.save("new", "fresh");
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error(), locked);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    std::printf("the unlock answers and four refused calls took %.1f ms\n",
                std::chrono::duration<double, std::milli>(elapsed).count());
    EXPECT_LT(elapsed, 5s);
}

}  // namespace
}  // namespace plim::linux_desktop
