// The capture module's exported symbols (see CaptureModule.hpp). Everything else in the module
// is hidden.

#include "platform/linux/audio/CaptureModule.hpp"
#include "platform/linux/audio/PulseCaptureDevice.hpp"

extern "C" {

__attribute__((visibility("default"))) extern const char plim_module_version[];
const char plim_module_version[] = PLIM_MODULE_VERSION;

__attribute__((visibility("default"))) plim::CaptureDeviceFactory* plim_capture_devices(
    plim::linux_desktop::EncoderSource& encoders) {
    return new plim::linux_desktop::PulseCaptureDeviceFactory(encoders);
}
}
