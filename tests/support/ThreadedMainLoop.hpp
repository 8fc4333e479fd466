#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/MainLoop.hpp"

namespace plim::test {

// A main loop on the real clock for tests of code that leaves the main thread: work posted
// from any thread runs on the thread that calls runUntil(), in order.
class ThreadedMainLoop final : public MainLoop {
public:
    void post(std::function<void()> work) override {
        {
            const std::lock_guard lock(mutex_);
            posted_.push_back(std::move(work));
        }
        wake_.notify_one();
    }

    std::shared_ptr<ScheduledCall> schedule(Clock::duration delay,
                                            std::function<void()> work) override {
        auto call = std::make_shared<Timer>();
        call->due = Clock::now() + delay;
        call->work = std::move(work);
        const std::lock_guard lock(mutex_);
        timers_.push_back(call);
        return call;
    }

    Clock::time_point now() const override { return Clock::now(); }

    // Runs posted and due work until `done()` holds; false when `limit` passes first. `done`
    // may also watch other threads: it is checked at least every 10 ms.
    bool runUntil(const std::function<bool()>& done, Clock::duration limit) {
        const auto deadline = Clock::now() + limit;
        std::unique_lock lock(mutex_);
        while (!done()) {
            if (auto work = takeReady()) {
                lock.unlock();
                work();
                lock.lock();
                continue;
            }
            auto wakeAt = std::min(deadline, Clock::now() + std::chrono::milliseconds(10));
            for (const auto& timer : timers_) wakeAt = std::min(wakeAt, timer->due);
            if (Clock::now() >= deadline) return false;
            wake_.wait_until(lock, wakeAt);
        }
        return true;
    }

private:
    struct Timer final : ScheduledCall {
        void cancel() override { cancelled = true; }
        Clock::time_point due;
        std::function<void()> work;
        bool cancelled = false;
    };

    // The next piece of work to run, posted work first; empty when nothing is ready.
    std::function<void()> takeReady() {
        std::erase_if(timers_, [](const auto& timer) { return timer->cancelled; });
        if (!posted_.empty()) {
            auto work = std::move(posted_.front());
            posted_.pop_front();
            return work;
        }
        const auto now = Clock::now();
        const auto due = std::find_if(timers_.begin(), timers_.end(),
                                      [now](const auto& timer) { return timer->due <= now; });
        if (due == timers_.end()) return {};
        auto work = std::move((*due)->work);
        timers_.erase(due);
        return work;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> posted_;
    std::vector<std::shared_ptr<Timer>> timers_;
};

}  // namespace plim::test
