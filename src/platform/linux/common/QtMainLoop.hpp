#pragma once

#include "platform/MainLoop.hpp"

namespace plim::linux_desktop {

// The main loop port over Qt's event loop (the GUI thread).
class QtMainLoop final : public MainLoop {
public:
    void post(std::function<void()> work) override;
    std::shared_ptr<ScheduledCall> schedule(Clock::duration delay,
                                            std::function<void()> work) override;
    Clock::time_point now() const override { return Clock::now(); }
};

}  // namespace plim::linux_desktop
