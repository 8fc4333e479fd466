#pragma once

#include "platform/CaptureDevice.hpp"
#include "platform/linux/audio/AudioFileEncoder.hpp"
#include "platform/linux/audio/AudioInput.hpp"

#include <string>
#include <vector>

namespace plim::linux_desktop {

// The recorder is built as two modules of their own that the program loads at its first
// recording and keeps, so that the libraries behind them cost an idle program nothing: the
// capture (the sound server's client with its sound-file codecs), which a recording needs at
// once, and the encoder (FFmpeg with every codec library it is linked with), which takes several
// times as long to load and is handed to the capture once it is there. The modules and the
// program come from one build; the version each was built with must match before the program
// calls in.
inline constexpr const char* moduleVersionSymbol = "plim_module_version";
inline constexpr const char* captureModuleEntrySymbol = "plim_capture_devices";
inline constexpr const char* encoderModuleEntrySymbol = "plim_audio_encoders";
inline constexpr const char* inputsModuleEntrySymbol = "plim_audio_inputs";

// The capture module's entry point: a new factory whose devices encode with what `encoders`
// hands over and record from what `microphone` answers at their start; the caller owns it, and
// it must not outlive `encoders`.
using CaptureModuleEntry = CaptureDeviceFactory* (*)(EncoderSource& encoders,
                                                     const MicrophoneChoice& microphone);
// The capture module's list of the sound server's inputs (PulseInputs.hpp), waiting for the
// server: into `inputs`, or false with the server's description in `error`.
using InputsModuleEntry = bool (*)(std::vector<AudioInput>& inputs, std::string& error);
// The encoder module's entry point: its one factory, which lives as long as the module.
using EncoderModuleEntry = AudioFileEncoderFactory* (*)();

}  // namespace plim::linux_desktop
