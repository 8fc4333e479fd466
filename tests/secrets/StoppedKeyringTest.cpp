// The keyring daemon stops answering (SIGSTOP, as a hung or swapped-out one does) while a
// dictation starts: the main loop keeps answering, a cancel is served at once and holds when the
// daemon resumes and answers the request it was sent.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "platform/linux/settings/LibsecretStore.hpp"
#include "settings/SettingsStore.hpp"
#include "sim/SimLoginItem.hpp"
#include "sim/SimPlatform.hpp"
#include "sim/SimUserDefaults.hpp"
#include "support/GlibTurn.hpp"
#include "support/PrivateBus.hpp"

namespace plim::linux_desktop {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The process that owns `name` on the bus at `address`, as the bus daemon knows it.
std::optional<pid_t> ownerOf(const std::string& address, const char* name) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr) {
        g_clear_error(&error);
        return std::nullopt;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_clear_error(&error);
    g_object_unref(connection);
    if (reply == nullptr) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<pid_t>(pid);
}

// Stopped for the length of a scope, and resumed whatever happens in it.
class StoppedProcess {
public:
    explicit StoppedProcess(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
    ~StoppedProcess() { resume(); }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;
    void resume() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
        pid_ = -1;
    }

private:
    pid_t pid_;
};

TEST(StoppedKeyring, TheLoopKeepsAnsweringAndACancelHoldsWhenTheDaemonResumes) {
    test::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    ASSERT_TRUE(bus.startKeyring("plim-stopped-test"));

    sim::SimPlatform platform;
    sim::SimDefaultsDomain domain;
    sim::SimUserDefaults defaults(domain);
    sim::SimLoginItem loginItem;
    LibsecretStore secrets;
    SettingsStore settings(defaults, secrets, loginItem);
    const test::Turn turn = test::glibTurn(10s);
    // The keyring takes a moment to appear on the bus.
    Status<Error> saved = test::savedAndWaited(settings, "stored-token", turn);
    for (auto end = SteadyClock::now() + 10s; !saved.ok() && SteadyClock::now() < end;) {
        std::this_thread::sleep_for(50ms);
        saved = test::savedAndWaited(settings, "stored-token", turn);
    }
    ASSERT_TRUE(saved.ok()) << describe(saved.error());
    const auto keyring = ownerOf(bus.address(), "org.freedesktop.secrets");
    ASSERT_TRUE(keyring);

    auto delegate = platform.makeDelegate(settings);
    // One turn of the program's main loop: the keyring's answers and the program's own work.
    SteadyClock::duration longestTurn{};
    const auto turnFor = [&](SteadyClock::duration length, const std::function<bool()>& until) {
        for (auto end = SteadyClock::now() + length; SteadyClock::now() < end && !until();) {
            const auto started = SteadyClock::now();
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            platform.loop.runUntilIdle();
            longestTurn = std::max(longestTurn, SteadyClock::now() - started);
            std::this_thread::sleep_for(5ms);
        }
    };

    StoppedProcess stopped(*keyring);
    delegate->startDictation();
    turnFor(2s, [] { return false; });
    EXPECT_EQ(delegate->phase(), DictationPhase::preparing) << "waiting for the keyring";
    EXPECT_LT(longestTurn, 50ms) << "the main loop waited for the stopped keyring";

    const auto cancelled = SteadyClock::now();
    delegate->cancelDictation();
    EXPECT_LT(SteadyClock::now() - cancelled, 50ms);
    EXPECT_EQ(delegate->phase(), DictationPhase::idle);

    // Resumed, the daemon answers what it was sent; the cancelled dictation stays cancelled.
    stopped.resume();
    turnFor(3s, [] { return false; });
    EXPECT_EQ(delegate->phase(), DictationPhase::idle);
    EXPECT_EQ(platform.recorder.starts, 0);
    EXPECT_FALSE(delegate->session());
    EXPECT_TRUE(platform.temporaryFiles().empty());
    std::printf("longest turn of the loop: %.1f ms\n",
                std::chrono::duration<double, std::milli>(longestTurn).count());

    // The keyring serves the next dictation as before.
    delegate->startDictation();
    turnFor(10s, [&] { return delegate->phase() != DictationPhase::preparing; });
    ASSERT_EQ(delegate->phase(), DictationPhase::recording);
    EXPECT_EQ(delegate->session()->token, "stored-token");
    delegate->cancelDictation();
}

}  // namespace
}  // namespace plim::linux_desktop
