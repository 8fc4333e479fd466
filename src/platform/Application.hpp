#pragma once

#include <optional>

namespace plim {

enum class EventType { leftMouseUp, rightMouseUp, other };

// The application object: its current event, the alert sound, the privacy settings link and
// termination.
class Application {
public:
    virtual ~Application() = default;

    // The type of the input event being handled, if any.
    virtual std::optional<EventType> currentEventType() const = 0;

    virtual void beep() = 0;

    // Opens the desktop's microphone privacy settings, where the desktop has them; otherwise
    // does nothing.
    virtual void openMicrophonePrivacySettings() = 0;

    // Ends the event loop; the process exits once it returns.
    virtual void terminate() = 0;
};

}  // namespace plim
