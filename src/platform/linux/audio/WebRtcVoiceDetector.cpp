#include "platform/linux/audio/WebRtcVoiceDetector.hpp"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>

namespace plim::linux_desktop {

std::unique_ptr<WebRtcVoiceDetector> WebRtcVoiceDetector::create(int sampleRate, int reluctance) {
    webrtc::AudioProcessing* processing = webrtc::AudioProcessing::Create();
    if (processing == nullptr) return nullptr;
    std::unique_ptr<WebRtcVoiceDetector> detector(new WebRtcVoiceDetector(sampleRate, processing));
    // The library names its steps by how likely speech must be, the most reluctant first.
    using Likelihood = webrtc::VoiceDetection::Likelihood;
    constexpr Likelihood steps[] = {Likelihood::kHighLikelihood, Likelihood::kModerateLikelihood,
                                    Likelihood::kLowLikelihood, Likelihood::kVeryLowLikelihood};
    webrtc::VoiceDetection* detection = processing->voice_detection();
    if (detection->Enable(true) != webrtc::AudioProcessing::kNoError ||
        detection->set_likelihood(steps[std::clamp(reluctance, mostEager, mostReluctant)]) !=
            webrtc::AudioProcessing::kNoError)
        return nullptr;
    return detector;
}

namespace {

// Measured on the corpus of bench/transcripts: the two eager steps take a busy room for speech,
// the most reluctant misses a quiet voice (-28 dB); the third takes neither, and only very loud
// broadband noise (a fan, a loud room) passes it.
constexpr int recordingReluctance = 2;
// The library calls the first hundred-odd milliseconds speech whatever it hears, while its
// model of the room is still empty. What it says then is not counted; the leading margin,
// far longer, still keeps any word that started that early.
constexpr int warmUpFrames = 15;

}  // namespace

std::unique_ptr<VoiceActivityDetector> recordingSpeechDetector(int sampleRate) {
    if (auto detector = WebRtcVoiceDetector::create(sampleRate, recordingReluctance))
        return detector;
    return std::make_unique<EnergyVoiceDetector>();
}

WebRtcVoiceDetector::WebRtcVoiceDetector(int sampleRate, webrtc::AudioProcessing* processing)
    : sampleRate_(sampleRate),
      processing_(processing),
      unused_(static_cast<std::size_t>(sampleRate / 100)) {}

WebRtcVoiceDetector::~WebRtcVoiceDetector() {
    delete processing_;
}

bool WebRtcVoiceDetector::isSpeech(const float* frame, std::size_t count) {
    // A frame it cannot judge counts as speech: a recording is never dropped on a doubt.
    if (count != unused_.size()) return true;
    const webrtc::StreamConfig stream(sampleRate_, 1);
    const float* const in[] = {frame};
    float* const out[] = {unused_.data()};
    if (processing_->ProcessStream(in, stream, stream, out) != webrtc::AudioProcessing::kNoError)
        return true;
    if (frames_ < warmUpFrames) {
        ++frames_;
        return false;
    }
    return processing_->voice_detection()->stream_has_voice();
}

}  // namespace plim::linux_desktop
