#include "platform/linux/tray/DictationSounds.hpp"

#include <canberra.h>

#include <string>

#include "core/ApplicationIdentifier.hpp"

namespace plim::linux_desktop {

std::optional<DictationSounds::Sound> DictationSounds::forChange(DictationPhase before,
                                                                 DictationPhase after) {
    if (after == DictationPhase::error && before != DictationPhase::error) return Sound::error;
    if (before == DictationPhase::recording && after == DictationPhase::transcribing) {
        return Sound::stop;
    }
    return std::nullopt;
}

DictationSounds::DictationSounds(std::function<bool()> enabled) : enabled_(std::move(enabled)) {}

DictationSounds::~DictationSounds() {
    if (context_) ca_context_destroy(context_);
}

void DictationSounds::phaseChanged(DictationPhase phase) {
    const auto sound = forChange(phase_, phase);
    phase_ = phase;
    if (sound && enabled_()) play(*sound);
}

void DictationSounds::play(Sound sound) {
    if (!context_) {
        if (ca_context_create(&context_) != CA_SUCCESS) {
            context_ = nullptr;
            return;
        }
        const std::string id(applicationIdentifier);
        ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Plim", CA_PROP_APPLICATION_ID,
                                id.c_str(), nullptr);
    }
    const bool stop = sound == Sound::stop;
    // The sound plays on the library's own thread; a desktop without the theme or a sound
    // server stays silent.
    ca_context_play(context_, 0, CA_PROP_EVENT_ID, stop ? "complete" : "dialog-error",
                    CA_PROP_EVENT_DESCRIPTION, stop ? "Dictation recorded" : "Dictation failed",
                    nullptr);
}

}  // namespace plim::linux_desktop
