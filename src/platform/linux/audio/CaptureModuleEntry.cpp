// The capture module's exported symbols (see CaptureModule.hpp). Everything else in the module
// is hidden.

#include "platform/linux/audio/CaptureModule.hpp"
#include "platform/linux/audio/PulseCaptureDevice.hpp"
#include "platform/linux/audio/PulseInputs.hpp"

extern "C" {

// Exports the capture module's version string and its two C entry points. One builds a new
// capture-device factory that the caller owns; the other lists the sound server's inputs.
__attribute__((visibility("default"))) extern const char plim_module_version[];
const char plim_module_version[] = PLIM_MODULE_VERSION;

__attribute__((visibility("default"))) plim::CaptureDeviceFactory* plim_capture_devices(
    plim::linux_desktop::EncoderSource& encoders,
    const plim::linux_desktop::MicrophoneChoice& microphone) {
    return new plim::linux_desktop::PulseCaptureDeviceFactory(encoders, microphone);
}

__attribute__((visibility("default"))) bool plim_audio_inputs(
    std::vector<plim::linux_desktop::AudioInput>& inputs, std::string& error) {
    auto listed = plim::linux_desktop::pulseInputs();
    // Turns the Result into the bool-and-string form that the entry's C function type declares.
    if (!listed) {
        error = listed.error();
        return false;
    }
    inputs = std::move(listed).value();
    return true;
}
}
