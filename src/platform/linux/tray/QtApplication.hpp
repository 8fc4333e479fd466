#pragma once

#include <functional>
#include <optional>

#include "platform/Application.hpp"

namespace plim::linux_desktop {

// The application port over QApplication. The program has no window of its own; it ends only
// through terminate().
class QtApplication final : public Application {
public:
    std::optional<EventType> currentEventType() const override { return currentEvent_; }
    void beep() override;
    void openMicrophonePrivacySettings() override;
    // Ends the event loop with exit code 0.
    void terminate() override;

    // Runs `handle` as the handling of an input event of type `type`, so that
    // currentEventType() answers it meanwhile.
    void dispatch(EventType type, const std::function<void()>& handle);

private:
    std::optional<EventType> currentEvent_;
};

}  // namespace plim::linux_desktop
