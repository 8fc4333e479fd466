#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/SpeechTrimmer.hpp"
#include "platform/CaptureDevice.hpp"
#include "platform/linux/audio/AudioFileEncoder.hpp"
#include "platform/linux/audio/AudioInput.hpp"
#include "platform/linux/audio/LevelMeter.hpp"
#include "platform/linux/audio/PulseCapture.hpp"

namespace plim::linux_desktop {

// One recording: a PulseAudio source (the default one unless the user chose another), encoded into
// an .m4a file by the encoder the source hands over, from shortly before the first speech to
// shortly after the last. The microphone is captured from record() on
// even while the encoder is still loading; its samples wait until it is there. Samples are encoded
// and metered on the capture thread; the main thread only starts, stops and reads the latest power.
class PulseCaptureDevice final : public CaptureDevice {
public:
    // From `microphone`; an empty name is the server's default source.
    static Result<std::unique_ptr<CaptureDevice>, CaptureDeviceError> create(
        const std::filesystem::path& file, const RecordingFormat& format, EncoderSource& encoders,
        const AudioInput& microphone = {});
    // A recording still running is finished, one that never started leaves no file.
    ~PulseCaptureDevice() override;

    void setInterruptionHandler(std::function<void(const std::string&)> handler) override;
    void setMeteringEnabled(bool enabled) override { metering_ = enabled; }
    bool prepareToRecord() override;
    bool record() override;
    std::string startFailure() const override { return failure_; }
    // Waits for an encoder that is still loading: the file holds every sample when this returns,
    // or is gone, with the reason, when no encoder came or the file could not be written.
    Status<std::string> stop() override;
    std::optional<SpeechHeard> speechHeard() const override { return heard_; }
    void updateMeters() override;
    float averagePower(int channel) override;

private:
    enum class State { created, prepared, recording, stopped };

    PulseCaptureDevice(std::filesystem::path file, const RecordingFormat& format,
                       EncoderSource& encoders);
    // On the capture thread while recording, on the main thread once it has ended.
    void take(const float* samples, std::size_t count);
    // What the trimmer passes on: to the encoder, or to wait for it.
    void encode(const float* samples, std::size_t count);
    // Makes and begins the encoder once it has loaded and feeds it what waited for it; false,
    // with the reason noted, when that fails.
    bool attach(const EncoderLoad& loaded);
    void removeFile();

    std::filesystem::path file_;
    int sampleRate_;
    int bitRate_;
    EncoderSource& encoders_;
    int fd_ = -1;
    // Owned by the capture thread while it runs, by the main thread otherwise.
    std::unique_ptr<AudioFileEncoder> encoder_;
    std::vector<float> waiting_;
    std::string failure_;
    LevelMeter meter_;
    // Leaves out the silence before and after the speech, and counts the speech it hears.
    SpeechTrimmer trimmer_;
    std::optional<SpeechHeard> heard_;
    // Set once the capture has ended: a failure then is the stop's to report.
    bool stopping_ = false;
    // Declared last so that it goes first: its thread feeds the encoder and the meter.
    std::unique_ptr<PulseCapture> capture_;
    State state_ = State::created;
    bool metering_ = false;
    float power_ = LevelMeter::floorDecibels;
};

// Makes a PulseCaptureDevice for each recording, each encoding with what `encoders` hands over
// and recording from the microphone chosen when it starts (the default source without a
// choice).
class PulseCaptureDeviceFactory final : public CaptureDeviceFactory {
public:
    explicit PulseCaptureDeviceFactory(EncoderSource& encoders, MicrophoneChoice microphone = {})
        : encoders_(encoders), microphone_(std::move(microphone)) {}
    Result<std::unique_ptr<CaptureDevice>, CaptureDeviceError> create(
        const std::filesystem::path& file, const RecordingFormat& format) override {
        return PulseCaptureDevice::create(file, format, encoders_,
                                          microphone_ ? microphone_() : AudioInput{});
    }

private:
    EncoderSource& encoders_;
    MicrophoneChoice microphone_;
};

}  // namespace plim::linux_desktop
