#pragma once

#include <filesystem>
#include <memory>

#include "platform/CaptureDevice.hpp"
#include "platform/linux/audio/AacFileWriter.hpp"
#include "platform/linux/audio/LevelMeter.hpp"
#include "platform/linux/audio/PulseCapture.hpp"

namespace plim::linux_desktop {

// One recording: the default PulseAudio source, encoded as AAC into an .m4a file. Samples
// are encoded and metered on the capture thread; the main thread only starts, stops and
// reads the latest power.
class PulseCaptureDevice final : public CaptureDevice {
public:
    static Result<std::unique_ptr<CaptureDevice>, CaptureDeviceError> create(
        const std::filesystem::path& file, const RecordingFormat& format);
    // A recording still running is finished, one that never started leaves no file.
    ~PulseCaptureDevice() override;

    void setInterruptionHandler(std::function<void(const std::string&)> handler) override;
    void setMeteringEnabled(bool enabled) override { metering_ = enabled; }
    bool prepareToRecord() override;
    bool record() override;
    void stop() override;
    void updateMeters() override;
    float averagePower(int channel) override;

private:
    enum class State { created, prepared, recording, stopped };

    PulseCaptureDevice(std::filesystem::path file, std::unique_ptr<AacFileWriter> writer,
                       int sampleRate);

    std::filesystem::path file_;
    std::unique_ptr<AacFileWriter> writer_;
    LevelMeter meter_;
    // Declared last so that it goes first: its thread feeds the writer and the meter.
    std::unique_ptr<PulseCapture> capture_;
    State state_ = State::created;
    bool metering_ = false;
    float power_ = LevelMeter::floorDecibels;
};

// Makes a PulseCaptureDevice for each recording.
class PulseCaptureDeviceFactory final : public CaptureDeviceFactory {
public:
    Result<std::unique_ptr<CaptureDevice>, CaptureDeviceError> create(
        const std::filesystem::path& file, const RecordingFormat& format) override {
        return PulseCaptureDevice::create(file, format);
    }
};

}  // namespace plim::linux_desktop
