#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/MainLoop.hpp"

namespace plim::sim {

// A main loop on a virtual clock. Nothing runs until the test turns the crank: runUntilIdle()
// runs everything due now, advance() moves the clock and runs what falls due on the way, in
// time order. A 600 s wait costs microseconds.
class SimMainLoop final : public MainLoop {
public:
    SimMainLoop() = default;
    SimMainLoop(const SimMainLoop&) = delete;
    SimMainLoop& operator=(const SimMainLoop&) = delete;
    // Drops the work of calls that never ran, so what they captured is released.
    ~SimMainLoop() override;

    void post(std::function<void()> work) override;
    std::shared_ptr<ScheduledCall> schedule(Clock::duration delay,
                                            std::function<void()> work) override;
    Clock::time_point now() const override { return now_; }

    void runUntilIdle();
    void advance(Clock::duration duration);
    // Moves the clock as if the work now running took `duration`: nothing runs.
    void stall(Clock::duration duration) { now_ += duration; }
    // Number of scheduled calls still waiting (cancelled ones excluded).
    std::size_t pendingTimers() const;

private:
    struct Timer;
    bool runOnePosted();

    Clock::time_point now_{};
    std::uint64_t sequence_ = 0;
    std::multimap<std::pair<Clock::time_point, std::uint64_t>, std::shared_ptr<Timer>> timers_;
    mutable std::mutex postedMutex_;
    std::deque<std::function<void()>> posted_;
};

}  // namespace plim::sim
