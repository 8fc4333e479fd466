#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace plim {

using Clock = std::chrono::steady_clock;

// A scheduled call that has not run yet can be called off. Cancelling after it ran, or twice,
// does nothing.
class ScheduledCall {
public:
    virtual ~ScheduledCall() = default;
    virtual void cancel() = 0;
};

// The one thread that owns all program state, and its queue.
class MainLoop {
public:
    virtual ~MainLoop() = default;

    // Queues `work` to run on the main thread after everything already queued. Safe from any
    // thread; never runs `work` inside the call.
    virtual void post(std::function<void()> work) = 0;

    // Runs `work` on the main thread once `delay` has passed. Main thread only.
    virtual std::shared_ptr<ScheduledCall> schedule(Clock::duration delay,
                                                    std::function<void()> work) = 0;

    // The loop's clock: the real monotonic clock, or a virtual one in tests.
    virtual Clock::time_point now() const = 0;
};

}  // namespace plim
