#pragma once

#include <cstddef>

namespace plim {

// Tells, one short frame at a time, whether the microphone hears someone speak. One detector
// serves one recording and is fed on one thread, the capture's: it must cost little.
class VoiceActivityDetector {
public:
    virtual ~VoiceActivityDetector() = default;
    // `count` mono samples in -1 to 1, 10 ms of the recording.
    virtual bool isSpeech(const float* frame, std::size_t count) = 0;
};

// Speech as energy well above the room's own level, with a zero-crossing rate that voices have
// and hiss does not. The room's level is learned as the recording goes: it follows a quieter
// frame at once and a louder one slowly, so a long word does not become the floor.
class EnergyVoiceDetector final : public VoiceActivityDetector {
public:
    bool isSpeech(const float* frame, std::size_t count) override;

    // Below this a frame is silence however quiet the room.
    static constexpr float quietestSpeech = -50.0f;  // dBFS
    // How far above the room a frame must be.
    static constexpr float aboveRoom = 10.0f;  // dB
    // Zero crossings per sample: voiced sounds stay well below, white hiss is near one half.
    static constexpr float mostCrossings = 0.30f;

private:
    float room_ = 0.0f;
    bool learning_ = true;
};

}  // namespace plim
