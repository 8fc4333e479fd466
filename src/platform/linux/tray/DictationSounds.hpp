#pragma once

#include <functional>
#include <optional>

#include "app/DictationPhase.hpp"

struct ca_context;

namespace plim::linux_desktop {

// The desktop's sound theme at a dictation's turns, through libcanberra, while the user has
// sounds on: one when the recording has ended and is being transcribed, one on an error. Each
// plays once the recorder has stopped, so no sound is ever inside a recording; for the same
// reason there is no sound as a recording begins (it would be heard by the microphone just
// opened, or hold the recording back and lose the first word).
class DictationSounds {
public:
    // The theme's names: "complete" and "dialog-error".
    enum class Sound { stop, error };

    // The sound for a change of phase from `before` to `after`, if any.
    static std::optional<Sound> forChange(DictationPhase before, DictationPhase after);

    // `enabled` is asked at each turn, so the setting holds from the next one on.
    explicit DictationSounds(std::function<bool()> enabled);
    ~DictationSounds();
    DictationSounds(const DictationSounds&) = delete;
    DictationSounds& operator=(const DictationSounds&) = delete;

    void phaseChanged(DictationPhase phase);

private:
    void play(Sound sound);

    struct Library;
    const Library* library_ = nullptr;
    std::function<bool()> enabled_;
    DictationPhase phase_ = DictationPhase::idle;
    // Made at the first sound: an idle Plim, or one with sounds off, holds no connection.
    ca_context* context_ = nullptr;
};

}  // namespace plim::linux_desktop
