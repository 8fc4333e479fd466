#pragma once

// The status item over StatusNotifierItem as a tray host sees it: the watcher's list, and the
// calls a host makes when the user clicks the item, made over D-Bus with gdbus.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/DesktopHarness.hpp"
#include "support/QtTestSupport.hpp"

namespace plim::test {

// The item of process `pid` among those the watcher on `address` lists (a watcher may still
// list the items of programs that have just quit), as "<bus name><object path>"; empty while
// it is not listed. Any process's first item when `pid` is 0.
inline std::string registeredItem(const std::string& address, pid_t pid = 0) {
    const std::string listed =
        runCommand({"gdbus", "call", "--address", address, "--dest",
                    "org.kde.StatusNotifierWatcher", "--object-path", "/StatusNotifierWatcher",
                    "--method", "org.freedesktop.DBus.Properties.Get",
                    "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"});
    for (auto quote = listed.find('\''); quote != std::string::npos;
         quote = listed.find('\'', listed.find('\'', quote + 1) + 1)) {
        const auto end = listed.find('\'', quote + 1);
        if (end == std::string::npos) break;
        std::string item = listed.substr(quote + 1, end - quote - 1);
        // GNOME's AppIndicator extension writes "<bus name>@<object path>".
        if (const auto at = item.find('@'); at != std::string::npos) item.erase(at, 1);
        if (pid == 0) return item;
        const std::string owner = runCommand(
            {"gdbus", "call", "--address", address, "--dest", "org.freedesktop.DBus",
             "--object-path", "/org/freedesktop/DBus", "--method",
             "org.freedesktop.DBus.GetConnectionUnixProcessID", item.substr(0, item.find('/'))});
        if (owner == "(uint32 " + std::to_string(pid) + ",)\n") return item;
    }
    return {};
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

// The program at `binary`, started on the session's own bus: its item registers with the
// session's watcher, a host's click starts a dictation, and the program quits cleanly after.
inline void itemRegistersAndAnswersTheHost(const std::string& binary) {
    const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    auto plim = startPlim(binary, address);
    std::string item;
    ASSERT_TRUE(
        waitUntil([&] { return !(item = registeredItem(address, plim->pid())).empty(); }, 15s))
        << "the item never registered with the session's watcher";
    EXPECT_TRUE(plim->expectLine("tooltip\tPlim: Ready"));
    clickLikeAHost(*plim, address, item);
    runCommand({binary, "quit"});
    EXPECT_EQ(plim->wait(10s), 0);
}

}  // namespace plim::test
