// The encoder module's exported symbols (see CaptureModule.hpp). Everything else in the module
// is hidden.

#include "platform/linux/audio/AacFileWriter.hpp"
#include "platform/linux/audio/CaptureModule.hpp"

extern "C" {

__attribute__((visibility("default"))) extern const char plim_module_version[];
const char plim_module_version[] = PLIM_MODULE_VERSION;

__attribute__((visibility("default"))) plim::linux_desktop::AudioFileEncoderFactory*
plim_audio_encoders() {
    static plim::linux_desktop::AacFileWriterFactory encoders;
    return &encoders;
}
}
