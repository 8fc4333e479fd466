#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

namespace plim::linux_desktop {

// The average power of the latest window of samples, in dB relative to full scale. One
// thread feeds samples; any thread may read the power at any time without waiting for it.
class LevelMeter {
public:
    static constexpr float floorDecibels = -160.0f;

    explicit LevelMeter(std::size_t windowSamples);

    void add(const float* samples, std::size_t count);
    void reset();
    float averagePower() const { return power_.load(std::memory_order_relaxed); }

private:
    std::vector<float> window_;
    std::size_t next_ = 0;
    std::size_t filled_ = 0;
    std::atomic<float> power_{floorDecibels};
};

}  // namespace plim::linux_desktop
