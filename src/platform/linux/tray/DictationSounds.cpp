#include "platform/linux/tray/DictationSounds.hpp"

#include <canberra.h>
#include <dlfcn.h>

#include <string>

#include "core/ApplicationIdentifier.hpp"

namespace plim::linux_desktop {

// The library is loaded at the first sound, not linked: it and its decoders would otherwise sit
// in the memory of every Plim, most of which never play a sound.
struct DictationSounds::Library {
    decltype(&ca_context_create) create = nullptr;
    decltype(&ca_context_change_props) changeProps = nullptr;
    decltype(&ca_context_play) play = nullptr;
    decltype(&ca_context_destroy) destroy = nullptr;

    static const Library* load() {
        static const std::optional<Library> library = []() -> std::optional<Library> {
            void* handle = ::dlopen("libcanberra.so.0", RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) return std::nullopt;
            Library found;
            found.create = reinterpret_cast<decltype(create)>(::dlsym(handle, "ca_context_create"));
            found.changeProps =
                reinterpret_cast<decltype(changeProps)>(::dlsym(handle, "ca_context_change_props"));
            found.play = reinterpret_cast<decltype(play)>(::dlsym(handle, "ca_context_play"));
            found.destroy =
                reinterpret_cast<decltype(destroy)>(::dlsym(handle, "ca_context_destroy"));
            if (!found.create || !found.changeProps || !found.play || !found.destroy) {
                return std::nullopt;
            }
            return found;
        }();
        return library ? &*library : nullptr;
    }
};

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
    if (context_) library_->destroy(context_);
}

void DictationSounds::phaseChanged(DictationPhase phase) {
    const auto sound = forChange(phase_, phase);
    phase_ = phase;
    if (sound && enabled_()) play(*sound);
}

void DictationSounds::play(Sound sound) {
    if (!context_) {
        // A desktop without the library stays silent, as one without a sound theme does.
        library_ = Library::load();
        if (library_ == nullptr || library_->create(&context_) != CA_SUCCESS) {
            context_ = nullptr;
            return;
        }
        const std::string id(applicationIdentifier);
        library_->changeProps(context_, CA_PROP_APPLICATION_NAME, "Plim", CA_PROP_APPLICATION_ID,
                              id.c_str(), nullptr);
    }
    const bool stop = sound == Sound::stop;
    // The sound plays on the library's own thread; a desktop without the theme or a sound
    // server stays silent.
    library_->play(context_, 0, CA_PROP_EVENT_ID, stop ? "complete" : "dialog-error",
                   CA_PROP_EVENT_DESCRIPTION, stop ? "Dictation recorded" : "Dictation failed",
                   nullptr);
}

}  // namespace plim::linux_desktop
