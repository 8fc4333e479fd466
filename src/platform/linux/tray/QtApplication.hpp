#pragma once

#include <string>

#include "platform/Application.hpp"

namespace plim::linux_desktop {

// The application port over QApplication. The program has no window of its own; it ends only
// through terminate().
class QtApplication final : public Application {
public:
    // `currentDesktop` names the desktop as XDG_CURRENT_DESKTOP does: it picks the settings
    // program the microphone item opens.
    explicit QtApplication(std::string currentDesktop)
        : currentDesktop_(std::move(currentDesktop)) {}

    void beep() override;
    void openMicrophonePrivacySettings() override;
    // Ends the event loop with exit code 0.
    void terminate() override;

private:
    std::string currentDesktop_;
};

}  // namespace plim::linux_desktop
