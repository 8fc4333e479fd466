#pragma once

#include "platform/Application.hpp"

namespace plim::linux_desktop {

// The application port over QApplication. The program has no window of its own; it ends only
// through terminate().
class QtApplication final : public Application {
public:
    void beep() override;
    void openMicrophonePrivacySettings() override;
    // Ends the event loop with exit code 0.
    void terminate() override;
};

}  // namespace plim::linux_desktop
