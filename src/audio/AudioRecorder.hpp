#pragma once

#include <filesystem>
#include <memory>

#include "audio/DictationRecorder.hpp"
#include "platform/CaptureDevice.hpp"

namespace plim {

// Records the default input into one compressed file per dictation and reports the live input
// level. Holds at most one recording; main thread only.
class AudioRecorder final : public DictationRecorder {
public:
    explicit AudioRecorder(CaptureDeviceFactory& devices) : devices_(devices) {}

    // The one format of every recording: AAC, 44100 Hz, mono, 64 kb/s, high quality.
    static const RecordingFormat& settings();

    // The display level, 0 to 1, of an average power in dBFS: linear in dB from -32 dB
    // (and below, and NaN) at 0 to 0 dB at 1, capped at 1.
    static double level(float averagePower);

    Status<RecorderError> start(const std::filesystem::path& fileURL) override;
    void stop() override;
    double meterLevel() override;

    bool isRecording() const { return recorder_ != nullptr; }

private:
    CaptureDeviceFactory& devices_;
    std::unique_ptr<CaptureDevice> recorder_;
};

}  // namespace plim
