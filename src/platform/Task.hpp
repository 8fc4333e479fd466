#pragma once

#include <functional>
#include <memory>
#include <stop_token>

#include "platform/MainLoop.hpp"

namespace plim {

// A unit of asynchronous work whose only cancellation is a mark that the work checks after
// each wait (cooperative cancellation).
class Task {
public:
    void cancel() { source_.request_stop(); }
    bool isCancelled() const { return source_.stop_requested(); }
    std::stop_token token() const { return source_.get_token(); }

private:
    std::stop_source source_;
};

using TaskRef = std::shared_ptr<Task>;

// Waits `duration` on the loop's clock, then runs `then` on the main thread. A stop request
// ends the wait early: `then` is posted at once (not run inside the request) and should check
// the mark. `then` runs exactly once either way.
void sleep(MainLoop& loop, Clock::duration duration, std::stop_token stop,
           std::function<void()> then);

}  // namespace plim
