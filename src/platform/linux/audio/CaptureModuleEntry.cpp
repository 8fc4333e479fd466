// The recording module's exported symbols (see CaptureModule.hpp). Everything else in the
// module is hidden.

#include "platform/linux/audio/CaptureModule.hpp"
#include "platform/linux/audio/PulseCaptureDevice.hpp"

extern "C" {

__attribute__((visibility("default"))) extern const char plim_capture_module_version[];
const char plim_capture_module_version[] = PLIM_CAPTURE_MODULE_VERSION;

__attribute__((visibility("default"))) plim::CaptureDeviceFactory* plim_capture_devices() {
    static plim::linux_desktop::PulseCaptureDeviceFactory devices;
    return &devices;
}
}
