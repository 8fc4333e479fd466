#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "audio/VoiceActivity.hpp"
#include "platform/CaptureDevice.hpp"

namespace plim {

// How much silence stays around the speech of a recording.
struct SpeechMargins {
    // Kept before the first frame judged speech: a soft onset ("h", "f") often is not.
    std::chrono::milliseconds leading{500};
    // Kept after the last: trailing consonants and a falling voice fade under the detector.
    std::chrono::milliseconds trailing{700};
    // A pause between two stretches of speech is held back until speech resumes, up to this
    // long; beyond it the oldest part is written on, so a long recording needs no more memory.
    std::chrono::milliseconds longestHeldPause{30'000};
};

// Sits between the microphone and the encoder of one recording: asks the detector about each
// 10 ms frame and passes on everything from shortly before the first speech to shortly after
// the last. Nothing inside speech (a pause between words or sentences) is ever left out. Fed
// on one thread; what it heard is read after finish().
class SpeechTrimmer {
public:
    using Sink = std::function<void(const float* samples, std::size_t count)>;

    SpeechTrimmer(int sampleRate, std::unique_ptr<VoiceActivityDetector> detector, Sink sink,
                  SpeechMargins margins = {});

    void add(const float* samples, std::size_t count);
    // Passes on the trailing margin; nothing more is taken after it. Without any speech, the
    // last leading margin's worth is passed on, so the file is still a valid recording.
    SpeechHeard finish();

private:
    void judge(const float* frame, std::size_t count);
    void pass(std::size_t count);
    std::chrono::milliseconds duration(std::size_t samples) const;

    int sampleRate_;
    std::size_t frameSize_;
    std::unique_ptr<VoiceActivityDetector> detector_;
    Sink sink_;
    std::size_t leading_;
    std::size_t trailing_;
    std::size_t longestHeld_;
    // The frame being filled, then what is held back: the leading margin before any speech,
    // the pause since the last speech after it.
    std::vector<float> frame_;
    std::vector<float> held_;
    bool spoken_ = false;
    std::size_t speechSamples_ = 0;
    std::size_t recorded_ = 0;
    std::size_t kept_ = 0;
};

}  // namespace plim
