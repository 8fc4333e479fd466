#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "audio/VoiceActivity.hpp"

namespace webrtc {
class AudioProcessing;
}

namespace plim::linux_desktop {

// The voice-activity detector of the WebRTC audio processing library: a statistical model of
// speech and noise spectra that adapts to the room, made to tell speech from noise in calls.
// Only its detector is switched on; the audio passes through unchanged and unused.
class WebRtcVoiceDetector final : public VoiceActivityDetector {
public:
    // How sure it must be before it calls a frame speech; its own four steps, from the most
    // eager (0) to the most reluctant (3).
    static constexpr int mostEager = 0;
    static constexpr int mostReluctant = 3;

    // Null when the library cannot be set up for this rate.
    static std::unique_ptr<WebRtcVoiceDetector> create(int sampleRate, int reluctance);
    ~WebRtcVoiceDetector() override;

    bool isSpeech(const float* frame, std::size_t count) override;

private:
    WebRtcVoiceDetector(int sampleRate, webrtc::AudioProcessing* processing);

    int sampleRate_;
    webrtc::AudioProcessing* processing_;
    std::vector<float> unused_;
    int frames_ = 0;
};

// The detector every recording uses: the library's, at the step chosen on measured speech and
// noise (bench/transcripts), or the energy detector where the library cannot be set up.
std::unique_ptr<VoiceActivityDetector> recordingSpeechDetector(int sampleRate);

}  // namespace plim::linux_desktop
