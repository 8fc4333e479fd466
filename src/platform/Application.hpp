#pragma once

namespace plim {

// The application object: the alert sound, the privacy settings link and termination.
class Application {
public:
    virtual ~Application() = default;

    virtual void beep() = 0;

    // Opens the desktop's microphone privacy settings, where the desktop has them; otherwise
    // does nothing.
    virtual void openMicrophonePrivacySettings() = 0;

    // Ends the event loop; the process exits once it returns.
    virtual void terminate() = 0;
};

}  // namespace plim
