#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "audio/DictationRecorder.hpp"
#include "platform/CaptureDevice.hpp"
#include "platform/MainLoop.hpp"

namespace plim {

// Records the default input into one compressed file per dictation and reports the live input
// level. Holds at most one recording; main thread only.
class AudioRecorder final : public DictationRecorder {
public:
    AudioRecorder(CaptureDeviceFactory& devices, MainLoop& loop) : devices_(devices), loop_(loop) {}

    // The one format of every recording: AAC, 44100 Hz, mono, 64 kb/s, high quality.
    static const RecordingFormat& settings();

    // The display level, 0 to 1, of an average power in dBFS: linear in dB from -32 dB
    // (and below, and NaN) at 0 to 0 dB at 1, capped at 1.
    static double level(float averagePower);

    void prepare(const std::filesystem::path& fileURL) override;
    Status<RecorderError> start(const std::filesystem::path& fileURL) override;
    Status<RecorderError> stop() override;
    std::optional<SpeechHeard> heardSpeech() const override { return heard_; }
    double meterLevel() override;
    void setInterruptionHandler(std::function<void(RecorderError)> handler) override {
        interrupted_ = std::move(handler);
    }

    bool isRecording() const { return recorder_ != nullptr; }

private:
    // A device capturing into its new file, or the reason it could not.
    using Opened = Result<std::unique_ptr<CaptureDevice>, RecorderError>;
    Opened open(const std::filesystem::path& fileURL);
    void interrupt(std::uint64_t recording, const std::string& reason);
    void dropPrepared();

    // The microphone opened ahead of the start, or why it could not be: the start says so.
    struct Prepared {
        std::filesystem::path fileURL;
        Opened device;
        std::uint64_t recording = 0;
    };
    std::optional<Prepared> prepared_;

    CaptureDeviceFactory& devices_;
    MainLoop& loop_;
    std::unique_ptr<CaptureDevice> recorder_;
    // Which recording recorder_ is; a report about an earlier one is dropped.
    std::uint64_t recording_ = 0;
    std::function<void(RecorderError)> interrupted_;
    std::optional<SpeechHeard> heard_;
    // Reports posted from the capture's thread find the recorder through this, or not at all.
    std::shared_ptr<AudioRecorder*> self_ = std::make_shared<AudioRecorder*>(this);
};

}  // namespace plim
