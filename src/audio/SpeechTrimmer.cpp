/*
 * Gathers microphone samples into frames of a hundredth of a second, asks the detector about each
 * frame, and passes to the sink only the leading margin, everything from the first speech to the
 * last, and a trailing margin. Samples whose fate is still open wait in held_ until speech resumes
 * or finish() settles them. The counts of recorded, speech and kept samples become the durations
 * in SpeechHeard. add() is called any number of times, then finish() once.
 */
#include "audio/SpeechTrimmer.hpp"

#include <algorithm>
#include <utility>

namespace plim {

namespace {

// Rounds down: 500 ms at 44100 Hz gives 22050 samples.
std::size_t samplesIn(std::chrono::milliseconds span, int sampleRate) {
    return static_cast<std::size_t>(span.count()) * static_cast<std::size_t>(sampleRate) / 1000;
}

}  // namespace

SpeechTrimmer::SpeechTrimmer(int sampleRate, std::unique_ptr<VoiceActivityDetector> detector,
                             Sink sink, SpeechMargins margins)
    : sampleRate_(sampleRate),
      frameSize_(std::max<std::size_t>(1, static_cast<std::size_t>(sampleRate) / 100)),
      detector_(std::move(detector)),
      sink_(std::move(sink)),
      leading_(samplesIn(margins.leading, sampleRate)),
      trailing_(samplesIn(margins.trailing, sampleRate)),
      longestHeld_(std::max(samplesIn(margins.longestHeldPause, sampleRate), trailing_)) {
    frame_.reserve(frameSize_);
}

void SpeechTrimmer::add(const float* samples, std::size_t count) {
    recorded_ += count;
    while (count > 0) {
        const std::size_t taken = std::min(count, frameSize_ - frame_.size());
        frame_.insert(frame_.end(), samples, samples + taken);
        samples += taken;
        count -= taken;
        if (frame_.size() < frameSize_) return;
        judge(frame_.data(), frame_.size());
        frame_.clear();
    }
}

void SpeechTrimmer::judge(const float* frame, std::size_t count) {
    const bool speech = detector_->isSpeech(frame, count);
    held_.insert(held_.end(), frame, frame + count);
    if (speech) {
        speechSamples_ += count;
        spoken_ = true;
        // Everything held goes out, so the pause before this speech reaches the sink whole.
        pass(held_.size());
        return;
    }
    if (!spoken_) {
        // Only the latest leading margin is worth keeping before anyone speaks.
        if (held_.size() > leading_) held_.erase(held_.begin(), held_.end() - leading_);
        return;
    }
    // A second at a time, so that a long pause is not moved in memory at every frame.
    const std::size_t second = static_cast<std::size_t>(sampleRate_);
    // At 44100 Hz with a 30 s limit, nothing is passed until held_ exceeds 1,367,100 samples; then
    // everything beyond the newest 1,323,000 goes out at once.
    if (held_.size() > longestHeld_ + second) pass(held_.size() - longestHeld_);
}

void SpeechTrimmer::pass(std::size_t count) {
    if (count == 0) return;
    sink_(held_.data(), count);
    kept_ += count;
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count));
}

SpeechHeard SpeechTrimmer::finish() {
    // The last part of a frame is too short to judge; it is silence held like any other.
    held_.insert(held_.end(), frame_.begin(), frame_.end());
    frame_.clear();
    pass(std::min(held_.size(), spoken_ ? trailing_ : leading_));
    held_.clear();
    return SpeechHeard{duration(speechSamples_), duration(recorded_), duration(kept_)};
}

std::chrono::milliseconds SpeechTrimmer::duration(std::size_t samples) const {
    // Multiplies before dividing, so 22050 samples at 44100 Hz give 500 ms rather than 0.
    return std::chrono::milliseconds(samples * 1000 / static_cast<std::size_t>(sampleRate_));
}

}  // namespace plim
