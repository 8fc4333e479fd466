#include "platform/linux/audio/LevelMeter.hpp"

#include <algorithm>
#include <cmath>

namespace plim::linux_desktop {

LevelMeter::LevelMeter(std::size_t windowSamples)
    : window_(std::max<std::size_t>(windowSamples, 1)) {}

void LevelMeter::add(const float* samples, std::size_t count) {
    if (count == 0) return;
    // Only the newest window's worth of a long block can matter.
    if (count > window_.size()) {
        samples += count - window_.size();
        count = window_.size();
    }
    for (std::size_t i = 0; i < count; ++i) {
        window_[next_] = samples[i];
        next_ = (next_ + 1) % window_.size();
    }
    filled_ = std::min(window_.size(), filled_ + count);

    // Summed afresh each time: a running sum drifts, and the window is small.
    double sum = 0;
    for (std::size_t i = 0; i < filled_; ++i) sum += double(window_[i]) * window_[i];
    const double rms = std::sqrt(sum / double(filled_));
    const float decibels = rms > 0 ? float(20.0 * std::log10(rms)) : floorDecibels;
    power_.store(std::max(decibels, floorDecibels), std::memory_order_relaxed);
}

void LevelMeter::reset() {
    next_ = 0;
    filled_ = 0;
    power_.store(floorDecibels, std::memory_order_relaxed);
}

}  // namespace plim::linux_desktop
