#pragma once

// The status item over StatusNotifierItem as a tray host sees it: the watcher's list, and the
// calls a host makes when the user clicks the item, made over D-Bus with gdbus.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/DesktopHarness.hpp"

namespace plim::test {

// The item the watcher on `address` lists first, as "<bus name><object path>"; empty while
// none is listed.
inline std::string registeredItem(const std::string& address) {
    const std::string listed =
        runCommand({"gdbus", "call", "--address", address, "--dest",
                    "org.kde.StatusNotifierWatcher", "--object-path", "/StatusNotifierWatcher",
                    "--method", "org.freedesktop.DBus.Properties.Get",
                    "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"});
    const auto quote = listed.find('\'');
    if (quote == std::string::npos) return {};
    return listed.substr(quote + 1, listed.find('\'', quote + 1) - quote - 1);
}

// Plays the host's part on the item `item` listed on `address`: a click in the bar starts a
// dictation, a right click opens the menu.
inline void clickLikeAHost(ChildProcess& plim, const std::string& address,
                           const std::string& item) {
    const auto slash = item.find('/');
    ASSERT_NE(slash, std::string::npos) << item;
    const std::string service = item.substr(0, slash), path = item.substr(slash);
    const auto call = [&](const std::string& method) {
        return runCommand({"gdbus", "call", "--address", address, "--dest", service,
                           "--object-path", path, "--method",
                           "org.kde.StatusNotifierItem." + method, "10", "10"});
    };
    call("Activate");
    EXPECT_TRUE(plim.expectLine("tooltip\tPlim: Preparing"));
    EXPECT_TRUE(plim.expectLine("tooltip\tPlim: Ready", 15s)) << "back to rest";
    call("ContextMenu");
    EXPECT_TRUE(plim.expectLine("menu-open"));
}

// The program at `binary` with its status trace, on the session bus at `address`.
inline std::unique_ptr<ChildProcess> startPlim(const std::string& binary,
                                               const std::string& address) {
    const std::string previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::setenv("PLIM_TRACE_STATUS", "1", 1);
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string platformWas = platform ? platform : "";
    ::unsetenv("QT_QPA_PLATFORM");  // the program decides for itself
    auto plim = std::make_unique<ChildProcess>(std::vector<std::string>{binary}, false);
    if (platform) ::setenv("QT_QPA_PLATFORM", platformWas.c_str(), 1);
    ::unsetenv("PLIM_TRACE_STATUS");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1);
    return plim;
}

}  // namespace plim::test
