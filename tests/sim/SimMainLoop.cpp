/*
 * Runs posted work and scheduled timers on a virtual clock that moves only through advance or
 * stall. Posted work always runs before any due timer. Timers are keyed by due time and then a
 * rising sequence number, so timers with equal due times run in the order they were scheduled. A
 * cancelled timer stays in the map until it falls due and is then dropped without running.
 */
#include "sim/SimMainLoop.hpp"

#include <algorithm>

namespace plim::sim {

struct SimMainLoop::Timer final : ScheduledCall {
    std::function<void()> work;
    bool cancelled = false;
    // Releases the work at once, so whatever it captured is freed before the timer falls due.
    void cancel() override {
        cancelled = true;
        work = nullptr;
    }
};

SimMainLoop::~SimMainLoop() {
    for (auto& entry : timers_) entry.second->cancel();
}

void SimMainLoop::post(std::function<void()> work) {
    std::lock_guard lock(postedMutex_);
    posted_.push_back(std::move(work));
}

std::shared_ptr<ScheduledCall> SimMainLoop::schedule(Clock::duration delay,
                                                     std::function<void()> work) {
    auto timer = std::make_shared<Timer>();
    timer->work = std::move(work);
    // A negative delay is clamped to now.
    timers_.emplace(std::make_pair(now_ + std::max(delay, Clock::duration::zero()), sequence_++),
                    timer);
    return timer;
}

bool SimMainLoop::runOnePosted() {
    std::function<void()> work;
    {
        std::lock_guard lock(postedMutex_);
        if (posted_.empty()) return false;
        work = std::move(posted_.front());
        posted_.pop_front();
    }
    work();
    return true;
}

void SimMainLoop::runUntilIdle() {
    for (;;) {
        if (runOnePosted()) continue;
        auto due = timers_.begin();
        // Stops at the first timer due after now; work that a timer posts runs on the next pass.
        if (due == timers_.end() || due->first.first > now_) return;
        auto timer = due->second;
        timers_.erase(due);
        if (!timer->cancelled && timer->work) {
            auto work = std::move(timer->work);
            timer->work = nullptr;
            work();
        }
    }
}

void SimMainLoop::advance(Clock::duration duration) {
    const Clock::time_point target = now_ + duration;
    for (;;) {
        runUntilIdle();
        auto next = timers_.begin();
        if (next == timers_.end() || next->first.first > target) break;
        // Moves the clock to each due time in turn, so work run on the way sees now() at its own
        // due time.
        now_ = std::max(now_, next->first.first);
    }
    now_ = target;
    runUntilIdle();
}

std::size_t SimMainLoop::pendingTimers() const {
    return static_cast<std::size_t>(
        std::count_if(timers_.begin(), timers_.end(),
                      [](const auto& entry) { return !entry.second->cancelled; }));
}

}  // namespace plim::sim
