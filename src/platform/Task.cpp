#include "platform/Task.hpp"

#include <optional>

namespace plim {

namespace {

struct Sleep {
    std::function<void()> then;
    std::shared_ptr<ScheduledCall> timer;
    std::optional<std::stop_callback<std::function<void()>>> onStop;

    void fire() {
        if (!then) return;
        auto run = std::move(then);
        then = nullptr;
        onStop.reset();
        if (timer) timer->cancel();
        timer.reset();  // the timer's work holds this state; drop the cycle
        run();
    }
};

}  // namespace

void sleep(MainLoop& loop, Clock::duration duration, std::stop_token stop,
           std::function<void()> then) {
    auto state = std::make_shared<Sleep>();
    state->then = std::move(then);
    if (stop.stop_requested()) {
        loop.post([state] { state->fire(); });
        return;
    }
    state->timer = loop.schedule(duration, [state] { state->fire(); });
    std::weak_ptr<Sleep> weak = state;
    MainLoop* target = &loop;
    state->onStop.emplace(std::move(stop), std::function<void()>([weak, target] {
                              if (auto s = weak.lock()) {
                                  // The stop request runs on the main thread; posting keeps the
                                  // wake-up out of the caller's own step.
                                  target->post([s] { s->fire(); });
                              }
                          }));
}

}  // namespace plim
