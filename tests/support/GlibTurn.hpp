#pragma once

#include <glib.h>

#include <chrono>
#include <memory>
#include <thread>

#include "support/Await.hpp"

namespace plim::test {

// The turn of this thread's default GLib main context, where libsecret's answers come: gives up
// once nothing has happened on it for `quiet` (libsecret's own D-Bus timeout is 25 s).
inline Turn glibTurn(std::chrono::milliseconds quiet = std::chrono::seconds(30)) {
    using Clock = std::chrono::steady_clock;
    auto last = std::make_shared<Clock::time_point>(Clock::now());
    return [last, quiet] {
        if (g_main_context_iteration(nullptr, FALSE)) {
            *last = Clock::now();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Clock::now() - *last < quiet;
    };
}

}  // namespace plim::test
