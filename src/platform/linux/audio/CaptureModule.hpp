#pragma once

#include "platform/CaptureDevice.hpp"

namespace plim::linux_desktop {

// The recorder (PulseAudio capture and the FFmpeg encoder) is built as a module of its own that
// the program loads at its first recording and keeps: the libraries behind it (the sound
// server's client with its sound-file codecs, FFmpeg with every codec library it is linked
// with) then cost an idle program nothing. The module and the program come from one build; the
// version each was built with must match before the program calls in.
inline constexpr const char* captureModuleVersionSymbol = "plim_capture_module_version";
inline constexpr const char* captureModuleEntrySymbol = "plim_capture_devices";

// The entry point: the module's one factory, which lives as long as the module.
using CaptureModuleEntry = CaptureDeviceFactory* (*)();

}  // namespace plim::linux_desktop
