// With a session bus that has no Secret Service (and cannot start one), every keychain call
// fails at once with the keychain error.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "platform/linux/settings/LibsecretStore.hpp"
#include "settings/Keychain.hpp"
#include "support/GlibTurn.hpp"
#include "support/PrivateBus.hpp"

namespace plim::linux_desktop {
namespace {

TEST(NoSecretService, ReadSaveAndDeleteFailFastWithTheKeychainError) {
    test::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

    LibsecretStore store;
    test::WaitedSecrets keychain(store, test::glibTurn());
    const PlimError expected = PlimError::keychain(
        -25291,
        "No keyring is running to hold the transcription token (no Secret Service on the "
        "session bus). Start the desktop's keyring, such as GNOME Keyring or KWallet, then try "
        "again.");
    const auto started = std::chrono::steady_clock::now();

    auto read = keychain.read("transcription-token");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), expected);
    EXPECT_EQ(read.error().errorDescription(),
              "No keyring is running to hold the transcription token (no Secret Service on the "
              "session bus). Start the desktop's keyring, such as GNOME Keyring or KWallet, then "
              "try again.");

    auto saved = keychain.save("tok", "transcription-token");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), expected);

    auto deleted = keychain.save("", "transcription-token");
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error(), expected);

    // Far below the 25 s a D-Bus call may wait for an answer.
    const auto elapsed = std::chrono::steady_clock::now() - started;
    std::printf("three failed calls took %.1f ms\n",
                std::chrono::duration<double, std::milli>(elapsed).count());
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

}  // namespace
}  // namespace plim::linux_desktop
