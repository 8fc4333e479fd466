#include "audio/VoiceActivity.hpp"

#include <algorithm>
#include <cmath>

namespace plim {

bool EnergyVoiceDetector::isSpeech(const float* frame, std::size_t count) {
    if (count == 0) return false;
    double energy = 0.0;
    std::size_t crossings = 0;
    for (std::size_t i = 0; i < count; ++i) {
        energy += double(frame[i]) * frame[i];
        if (i > 0 && (frame[i] >= 0.0f) != (frame[i - 1] >= 0.0f)) ++crossings;
    }
    const float level = 10.0f * std::log10(float(energy / double(count)) + 1e-12f);
    if (learning_) {
        room_ = level;
        learning_ = false;
    }
    // Down at once, up by a tenth of a decibel a frame: ten seconds of speech raise the floor
    // by ten decibels, and a fan that starts is learned within seconds.
    room_ = level < room_ ? level : std::min(level, room_ + 0.1f);
    const float crossingRate = float(crossings) / float(count);
    return level >= quietestSpeech && level >= room_ + aboveRoom && crossingRate <= mostCrossings;
}

}  // namespace plim
